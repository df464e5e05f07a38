// The GAEB pages through the router on both engines: import with the owner
// found or created as customer and the original kept under its own name
// (both gone when storing fails), the view with prices, switches and the
// offer, the exports read back by xmllint and the GAEB reader, the
// original's delivery, the GAEB file of documents and the business switch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/uhr.h"
#include "gaeb/gaeb_testbasis.h"
#include "gaeb/lesen.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"
#include "web/betrieb_zugriff.h"
#include "web/gaeb/gaeb_seiten.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;
using testbasis::formular;

// The street carries a house number so that the import has something to split, and the name is the
// one the tests look for among the customers.
const std::string kOwner =
    "<OWN><Address><Name1>Stadt Musterhausen</Name1><Street>Hauptstraße 12a</Street><PCode>12345</PCode>"
    "<City>Musterhausen</City></Address><AwardNo>V-7</AwardNo></OWN>";

// A bill with n positions (quantity 10 m2 each, the last one open) in
// section 01 and, when asked, one markup item.
std::string lvDatei(int n, bool zuschlag = false, const std::string& award = kOwner) {
  // Builds the items as text and puts them into one section, so the positions are addressed as
  // "01.0010", "01.0020" and so on.
  std::string items;
  for (int i = 1; i <= n; ++i) {
    char rno[8];
    // Numbers run in steps of ten with four digits: i = 1 gives "0010", i = 12 gives "0120".
    std::snprintf(rno, sizeof rno, "%04d", i * 10);
    // Only the last position is marked as open in its quantity. With n = 1 the single position is
    // the open one.
    items += gaeb::testbasis::item(rno, i == n ? "<Qty>10</Qty><QtyTBD>Yes</QtyTBD><QU>m2</QU>" : "<Qty>10</Qty><QU>m2</QU>",
                                   "Mauerwerk " + std::to_string(i));
  }
  // The markup item is counted as a position by the import: 12 positions and this one are reported
  // as 13.
  if (zuschlag)
    items += "<MarkupItem RNoPart=\"9000\"><Markup>5</Markup><Description><CompleteText><OutlineText><OutlTxt>"
             "<TextOutlTxt><span>Zuschlag</span></TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description>"
             "</MarkupItem>";
  return gaeb::testbasis::datei("<BoQCtgy RNoPart=\"01\"><LblTx><p>Rohbau</p></LblTx><BoQBody><Itemlist>" + items +
                                    "</Itemlist></BoQBody></BoQCtgy>",
                                award);
}

// The common starting point of the tests: business A with GAEB on, business B with GAEB off, and a
// user with all rights, logged in and working in A. Each test builds its own, so ids and customer
// numbers start afresh.
struct GaebStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  Browser chef{*this};
  explicit GaebStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The switch to MariaDB has to come before the first row is written, since everything below
    // goes into the database in use at that moment.
    if (mariadb) aufMariaDB(*mariadb, "kh_gaebseiten");
    a = betrieb("Bau A");
    b = betrieb("Bau B");
    // B is left out on purpose: the tests of the refusals rely on its switch being off. The prefix
    // makes the first customer number created in A "K-00001".
    db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 1, `customer_prefix` = 'K-' WHERE `id` = ?", {a});
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    // This cookie names the business the pages work in; a test changes it to look at the same
    // pages from B.
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  // The upload form posted; an empty file name sends no file part.
  Antwort einlesen(Browser& br, const std::string& datei, const std::string& inhalt,
                   std::vector<std::pair<std::string, std::string>> felder = {{"kunde_anlegen", "1"}},
                   const std::string& token = "") {
    // The form needs the token that belongs to the browser's cookie. A browser without one fetches
    // the login page first to receive it.
    if (!br.cookies.count(auth::kCSRFCookie)) br.get("/login");
    const std::string grenze = "----kh-gaebgrenze";
    std::string body;
    // A token passed by the caller replaces the valid one, which is how a test sends a forged
    // form.
    felder.insert(felder.begin(), {"csrf_token", token.empty() ? br.cookies[auth::kCSRFCookie] : token});
    for (const auto& [k, v] : felder)
      body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    if (!datei.empty())
      body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"" + datei +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
    // The two dashes after the boundary end the multipart body; without them the request would be
    // incomplete.
    body += "--" + grenze + "--\r\n";
    return br.anfrage("POST", "/betriebe/gaeb/import", body,
                      {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
  }
  // Takes the new bill's id from the redirect. A refused import leads to "/betriebe/gaeb" without
  // a number, does not match, and is recorded as a failure with id 0, so the test goes on to show
  // what else is wrong.
  int64_t importiert(const Antwort& r) {
    EXPECT_EQ(r.status, 303) << r.body;
    static const std::regex muster("^/betriebe/gaeb/([0-9]+)$");
    std::smatch m;
    const std::string ort = r.location();
    if (!std::regex_match(ort, m, muster)) {
      ADD_FAILURE() << "kein neues LV: " << ort;
      return 0;
    }
    return std::stoll(m[1].str());
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  // Ids differ between the engines and runs, so the tests find an item by its bill and its full
  // number, such as "01.0010".
  int64_t item(int64_t lv, const std::string& oz) {
    return zahl("SELECT `id` FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `oz` = ?", {lv, oz});
  }
  // Lists every regular file below the GAEB folder, also one still under a temporary name, so
  // leftovers of an import show up in the count.
  std::vector<std::filesystem::path> originale() {
    std::vector<std::filesystem::path> out;
    const auto wurzel = std::filesystem::path(srv->UploadsDir) / "betriebe" / "gaeb";
    // The folder may not exist before the first import, and the iterator would throw on a missing
    // one.
    if (!std::filesystem::exists(wurzel)) return out;
    // Recursive, because the originals lie in folders by year and month.
    for (const auto& e : std::filesystem::recursive_directory_iterator(wurzel))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }
  // A document of the business with one item, optionally with its customer
  // and its bill of quantities.
  int64_t beleg(const std::string& typ, const std::string& nummer, int64_t betrieb, int64_t lvID = 0,
                int64_t kundeID = 0) {
    // An id of 0 is stored as NULL, not as 0: the document then has no customer or no bill.
    const int64_t d = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `customer_id`, `gaeb_lv_id`) VALUES (?, ?, ?, '2026-03-01', ?, ?)",
                              {betrieb, typ, nummer, kundeID > 0 ? db::Value(kundeID) : db::Value(db::Null{}),
                               lvID > 0 ? db::Value(lvID) : db::Value(db::Null{})})
                          .lastInsertId;
    // One line of 2 × 10 = 20 net at 19 %, enough for the document to give a GAEB file.
    db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, "
            "`unit_price_net`, `tax_rate`, `line_net`) VALUES (?, 1, 'Mauerwerk', 2, 'MTK', 10, 19, 20)",
            {d});
    return d;
  }
  // Written straight into the table, so the test fixes the customer number and can make an
  // inactive customer.
  int64_t kunde(const std::string& nummer, const std::string& firma, bool aktiv = true) {
    return db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `is_active`) VALUES (?, ?, ?)",
                   {nummer, firma, aktiv ? 1 : 0})
        .lastInsertId;
  }
};

// Each TEST_P below runs once per database engine, with the engine chosen by the parameter given
// at the end of the file.
class GaebSeiten : public AufBeidenDatenbanken<GaebStand> {};

TEST(GaebSeitenTexte, NamenUndStrassen) {
  // Only the last word can be the house number, and only if it starts with a digit. " Weg 3 b "
  // ends in "b" and is merely trimmed; "12" stays a street because no word would be left before
  // it.
  struct {
    const char *ein, *strasse, *nummer;
  } strassen[] = {{"Hauptstraße 12a", "Hauptstraße", "12a"}, {"Am Markt", "Am Markt", ""}, {" Weg 3 b ", "Weg 3 b", ""},
                  {"12", "12", ""}};
  for (const auto& f : strassen)
    EXPECT_EQ(strasseUndNummer(f.ein), (std::pair<std::string, std::string>{f.strasse, f.nummer})) << f.ein;
  // Runs of other characters become a single "_", so "3: E" turns into "3_E", and umlauts are
  // spelled out. The limit of 60 applies before the ending is added: 80 letters give 60 plus
  // ".X84".
  struct {
    std::string name, phase, erwartet;
  } namen[] = {{"Los 3: Elektro", "84", "Los_3_Elektro.X84"},
               {"AN-2026/17", "89", "AN-2026_17.X89"},
               {"Holzwerkstatt Krüger", "84", "Holzwerkstatt_Krueger.X84"},
               {"", "84", "LV.X84"},
               {"._..__", "84", "LV.X84"},
               {std::string(80, 'a'), "84", std::string(60, 'a') + ".X84"}};
  for (const auto& f : namen) EXPECT_EQ(gaebDateiname(f.name, f.phase), f.erwartet) << f.name;
  // The closing bracket becomes a "_" in front of the ending and stays, as it is not at the end of
  // the name.
  EXPECT_EQ(gaebUploadName("20261110_143005", "0a1b2c3d", "LV Rohbau (final).X83"),
            "20261110_143005_0a1b2c3d_LV_Rohbau_final_.X83");
  EXPECT_EQ(gaebUploadName("S", "R", "äöü ß"), "S_R_aeoeue_ss");
  // A lone dot leaves nothing usable, so the default name takes its place behind stamp and random
  // part.
  EXPECT_EQ(gaebUploadName("S", "R", "."), "S_R_lv.x83");
  EXPECT_EQ(fmtDatum(db::Value("2026-03-01 10:00:00")), "2026-03-01");
  EXPECT_EQ(fmtDatum(db::Value(db::Null{})), "");
  // A number is neither text nor bytes and gives an empty date, as NULL does.
  EXPECT_EQ(fmtDatum(db::Value(int64_t(5))), "");
  // Some browsers send a whole Windows path; only the part after the last backslash may enter the
  // stored name.
  EXPECT_EQ(gaebUploadName("S", "R", "C:\\Daten\\lv.x83"), "S_R_lv.x83");
  // Without a random part its underscore goes too, so there is no double "_" after the stamp.
  EXPECT_EQ(gaebUploadName("20261110_143005", "", "LV Rohbau.X83"), "20261110_143005_LV_Rohbau.X83");
}

TEST_P(GaebSeiten, ImportLegtAuftraggeberAnUndBehaeltOriginal) {
  GaebStand& s = stand();
  // The clock stands still, so the stored name can be predicted and the second import falls into
  // the same second. The stamp is expected one hour ahead of this value: 13:30:05 appears as
  // 143005.
  uhr::FesteZeit zeit("2026-11-10 13:30:05");
  const int64_t lv = s.importiert(s.einlesen(s.chef, "LV Rohbau (final).X83", lvDatei(12, true)));
  EXPECT_EQ(flashText(s.chef),
            "success: GAEB X83 (Angebotsaufforderung) eingelesen: 13 Positionen. Der Auftraggeber wurde als Kunde "
            "angelegt.");
  auto k = s.db.queryRow("SELECT c.`id`, c.`customer_number`, c.`company_name`, c.`notes`, l.`file_name`, "
                         "l.`file_path` FROM `gaeb_lvs` l JOIN `customers` c ON c.`id` = l.`customer_id` WHERE l.`id` = ?",
                         {lv});
  // The first number of business A: its prefix "K-" and the counter filled up to five digits.
  EXPECT_EQ(k.get<std::string>(1), "K-00001");
  EXPECT_EQ(k.get<std::string>(2), "Stadt Musterhausen");
  EXPECT_EQ(k.get<std::string>(3), "Aus GAEB-Ausschreibung Neubau angelegt.");
  EXPECT_EQ(k.get<std::string>(4), "LV Rohbau (final).X83");
  // The folders and the stamp come from the fixed time, the rest from the cleaned upload name,
  // while file_name above keeps the name as it was sent.
  EXPECT_TRUE(std::regex_match(k.get<std::string>(5),
                               std::regex("uploads/betriebe/gaeb/2026/11/20261110_143005_LV_Rohbau_final_\\.X83")))
      << k.get<std::string>(5);
  // A customer created by the import is recorded like one created by hand would have to be found:
  // as a "create" entry of its own.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'customer'"), 1);
  // The address went into street and house number.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ? AND `street` = 'Hauptstraße' "
                   "AND `house_number` = '12a'",
                   {k.get<int64_t>(0)}),
            1);

  // The same name again in the same second keeps both files; the owner is
  // now found, not created twice.
  const int64_t zweites = s.importiert(s.einlesen(s.chef, "LV Rohbau (final).X83", lvDatei(2)));
  // The sentence about a created customer is missing this time, because the owner was found by
  // name.
  EXPECT_EQ(flashText(s.chef), "success: GAEB X83 (Angebotsaufforderung) eingelesen: 2 Positionen.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customers`"), 1);
  const auto dateien = s.originale();
  ASSERT_EQ(dateien.size(), 2u);
  for (const auto& p : dateien) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Owner may read and write, the group may read, others have no access.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << p;
  }
  EXPECT_NE(s.zahl("SELECT COUNT(DISTINCT `file_path`) FROM `gaeb_lvs` WHERE `id` IN (?, ?)", {lv, zweites}), 1);
  // Only the second, whose name was taken, has a random part.
  EXPECT_TRUE(std::regex_match(
      s.db.queryRow("SELECT `file_path` FROM `gaeb_lvs` WHERE `id` = ?", {zweites}).get<std::string>(0),
      std::regex("uploads/betriebe/gaeb/2026/11/20261110_143005_[0-9a-f]{8}_LV_Rohbau_final_\\.X83")));

  // The original comes back as attachment with the headers of every stored
  // file.
  Antwort o = s.chef.get("/betriebe/gaeb/" + std::to_string(lv) + "/original");
  ASSERT_EQ(o.status, 200);
  // Compared with the uploaded text byte by byte: the original is delivered as it came, not
  // written anew from the database.
  EXPECT_EQ(o.body, lvDatei(12, true));
  EXPECT_EQ(o.header.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(o.header.get("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(o.header.get("Content-Length"), std::to_string(o.body.size()));
  EXPECT_NE(o.header.get("Content-Disposition").find("attachment"), std::string::npos);

  // An import cut off after its commit left the original under its
  // temporary name: the download finishes the rename and delivers it.
  const auto pfad = uploadpath::Resolve(
      s.srv->UploadsDir, s.db.queryRow("SELECT `file_path` FROM `gaeb_lvs` WHERE `id` = ?", {lv}).get<std::string>(0));
  // With the ".teil" ending the stored path does not exist, which makes handleGaebOriginal run the
  // sweep before it opens the file.
  std::filesystem::rename(pfad, pfad.string() + ".teil");
  o = s.chef.get("/betriebe/gaeb/" + std::to_string(lv) + "/original");
  ASSERT_EQ(o.status, 200);
  EXPECT_EQ(o.body, lvDatei(12, true));
  EXPECT_TRUE(std::filesystem::exists(pfad));
  // Still two files: the temporary one was renamed, not copied.
  EXPECT_EQ(s.originale().size(), 2u);
}

TEST_P(GaebSeiten, MisslungenerImportHinterlaesstWederKundenNochDatei) {
  GaebStand& s = stand();
  // The trigger makes every insert of an item fail. An item needs its bill's id, so the bill has
  // already been inserted at that moment, and only a rollback can leave the tables empty. The
  // engines need different statements to raise the error.
  if (s.db.isSQLite())
    s.db.exec("CREATE TRIGGER `gaeb_kaputt` BEFORE INSERT ON `gaeb_lv_items` BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  else
    s.db.exec("CREATE TRIGGER `gaeb_kaputt` BEFORE INSERT ON `gaeb_lv_items` FOR EACH ROW SIGNAL SQLSTATE '45000' "
              "SET MESSAGE_TEXT = 'kaputt'");
  Antwort r = s.einlesen(s.chef, "lv.x83", lvDatei(3));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/betriebe/gaeb");
  const std::string meldung = flashText(s.chef);
  // The message names "01", the section itself: sections are stored in the items table too, and
  // this one comes before its positions. The text after the colon is the database's and differs
  // between the engines.
  EXPECT_EQ(meldung.rfind("error: Position 01 konnte nicht gespeichert werden: ", 0), 0u) << meldung;
  // No customer, no bill and no file may remain, though the form asked for the owner to be
  // created.
  EXPECT_EQ(testutil::zeilen(s.db, "customers"), 0);
  EXPECT_EQ(testutil::zeilen(s.db, "gaeb_lvs"), 0);
  EXPECT_TRUE(s.originale().empty());
}

TEST_P(GaebSeiten, KundeAusFeldProjektOderAuftraggeber) {
  GaebStand& s = stand();
  // The name deliberately differs from the one typed together with this number below, to show that
  // the number decides.
  const int64_t k1001 = s.kunde("K-1001", "Irgendwer AG");
  // Two active customers share this name; a match by name is expected to give the first of them.
  const int64_t mueller = s.kunde("K-1002", "Müller GmbH");
  s.kunde("K-1003", "Müller GmbH");
  // Carries the name of the file's owner but is inactive, so the match by owner must pass it over,
  // while its number typed by hand still finds it.
  const int64_t inaktiv = s.kunde("K-1004", "Stadt Musterhausen", false);
  const int64_t projekt =
      s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`) VALUES "
                "('P1', 'Kita', ?, ?)",
                {s.a, mueller})
          .lastInsertId;
  // Belongs to business B and is used below from a session in A.
  const int64_t fremdesProjekt =
      s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P2', 'B', ?)", {s.b})
          .lastInsertId;
  // The cases run from the strongest source to none: a number, a name with other case and a
  // trailing space, the number of an inactive customer, the project's customer, which goes before
  // creating the owner, and finally nothing at all.
  struct {
    std::vector<std::pair<std::string, std::string>> felder;
    int64_t erwartet;
  } faelle[] = {
      {{{"kunde", "K-1001 Müller GmbH"}}, k1001},
      {{{"kunde", "müller gmbh "}}, mueller},
      {{{"kunde", "K-1004"}}, inaktiv},
      {{{"kunde_anlegen", "1"}, {"project_id", std::to_string(projekt)}}, mueller},
      {{}, 0},  // the inactive owner is never matched, nothing is created
  };
  for (const auto& f : faelle) {
    // The same file is imported each time; only the form fields decide which customer the bill
    // gets.
    const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(1), f.felder));
    EXPECT_EQ(s.zahl("SELECT COALESCE(`customer_id`, 0) FROM `gaeb_lvs` WHERE `id` = ?", {lv}), f.erwartet)
        << (f.felder.empty() ? "" : f.felder[0].second);
    const std::string text = flashText(s.chef);
    // The request to assign a customer must appear exactly when none was found, hence the
    // comparison of two truth values.
    EXPECT_EQ(text.find("Bitte noch den Kunden zuordnen.") != std::string::npos, f.erwartet == 0) << text;
  }
  // The four customers inserted above and no fifth: the case with "kunde_anlegen" took the
  // project's customer instead.
  EXPECT_EQ(testutil::zeilen(s.db, "customers"), 4);

  // Refusals change nothing.
  const int64_t vorher = testutil::zeilen(s.db, "gaeb_lvs");
  // A project of another business is answered like one that does not exist.
  Antwort fremd = s.einlesen(s.chef, "lv.x83", lvDatei(1), {{"project_id", std::to_string(fremdesProjekt)}});
  EXPECT_EQ(fremd.status, 404);
  EXPECT_EQ(fremd.body, "Projekt nicht gefunden\n");
  // The empty file name sends no file part. "zurueck" takes the user back to the project's page
  // even when the import is refused.
  Antwort ohne = s.einlesen(s.chef, "", "", {{"project_id", std::to_string(projekt)}, {"zurueck", "projekt"}});
  EXPECT_EQ(ohne.location(), "/projects/" + std::to_string(projekt) + "/lv");
  EXPECT_EQ(flashText(s.chef), "error: Bitte eine GAEB-Datei (.x81 bis .x86) auswählen.");
  // The older GAEB 90 format is plain text and no XML. It is refused with a message that names the
  // file, not with an error page.
  Antwort kaputt = s.einlesen(s.chef, "alt.d83", "00 Kopf einer GAEB-90-Datei");
  EXPECT_EQ(kaputt.status, 303);
  EXPECT_EQ(flashText(s.chef).rfind("error: GAEB-Datei „alt.d83“ nicht eingelesen: ", 0), 0u);
  // A wrong token is stopped with 403 although file and fields are valid.
  EXPECT_EQ(s.einlesen(s.chef, "lv.x83", lvDatei(1), {{"kunde_anlegen", "1"}}, "falsch").status, 403);
  EXPECT_EQ(testutil::zeilen(s.db, "gaeb_lvs"), vorher);
  // Each bill has exactly one file, so equal counts show that the refused uploads left none
  // behind.
  EXPECT_TRUE(s.originale().size() == size_t(vorher));
}

// The name of a bill, on import and when assigned, has its column's length:
// one character more is refused with the message and changes nothing, one
// at the limit is stored whole.
TEST_P(GaebSeiten, NameMitDerLaengeSeinerSpalte) {
  GaebStand& s = stand();
  // Taken from the schema and not written as a number, so the test follows a change of the column.
  const int64_t n = schema::Spaltenlaenge("gaeb_lvs", "name");
  ASSERT_GT(n, 0);
  // "ö" takes two bytes in UTF-8. A limit counted in bytes would refuse the name of n characters
  // that must be accepted below.
  auto zeichen = [](int64_t k) {
    std::string t;
    for (int64_t i = 0; i < k; ++i) t += "ö";
    return t;
  };
  const std::string grenze = ": höchstens " + std::to_string(n) + " Zeichen";
  // The input field carries the same limit, so the browser stops at the length the server accepts.
  EXPECT_NE(s.chef.get("/betriebe/gaeb").body.find("maxlength=\"" + std::to_string(n) + "\""), std::string::npos);

  const int64_t vorher = testutil::zeilen(s.db, "gaeb_lvs");
  Antwort lang = s.einlesen(s.chef, "lv.x83", lvDatei(1), {{"name", zeichen(n + 1)}});
  EXPECT_EQ(lang.status, 303);
  EXPECT_EQ(flashText(s.chef), "error: Bezeichnung (leer: aus der Datei)" + grenze);
  EXPECT_EQ(testutil::zeilen(s.db, "gaeb_lvs"), vorher);
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(1), {{"name", zeichen(n)}}));
  // Takes the import's message away, so that the next check reads only the message of its own
  // request.
  flashText(s.chef);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `gaeb_lvs` WHERE `id` = ? AND `name` = ?", {lv, zeichen(n)}), 1);

  const std::string ziel = "/betriebe/gaeb/" + std::to_string(lv) + "/zuordnen";
  auto r = s.chef.postForm(ziel, formular({{"name", zeichen(n + 1)}}));
  EXPECT_EQ(r.status, 303);
  // The label before the limit is that of the assigning form; the import form names the field
  // differently.
  EXPECT_EQ(flashText(s.chef), "error: Bezeichnung" + grenze);
  // After the refusal the name of n characters still stands, neither cut nor replaced.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `gaeb_lvs` WHERE `id` = ? AND `name` = ?", {lv, zeichen(n)}), 1);
  r = s.chef.postForm(ziel, formular({{"name", "Kurz"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(flashText(s.chef), "success: Angaben gespeichert.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `gaeb_lvs` WHERE `id` = ? AND `name` = 'Kurz'", {lv}), 1);
}

TEST_P(GaebSeiten, AnsichtPreiseSchalterUndAngebot) {
  GaebStand& s = stand();
  const int64_t kunde = s.kunde("K-7", "Bauherr GmbH");
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(4), {{"kunde", "K-7"}}));
  flashText(s.chef);
  // A stored version of 3.1 must not show on the page, which names 3.3 instead.
  s.db.exec("UPDATE `betriebe` SET `gaeb_version` = '3.1' WHERE `id` = ?", {s.a});
  const std::string ziel = "/betriebe/gaeb/" + std::to_string(lv);
  Antwort seite = s.chef.get(ziel);
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "GAEB DA XML 3.3"));
  EXPECT_TRUE(enthaelt(seite.body, "K-7 Bauherr GmbH"));

  // The fourth position is the last of the file and so the one with an open quantity.
  const int64_t p1 = s.item(lv, "01.0010"), p2 = s.item(lv, "01.0020"), p3 = s.item(lv, "01.0030"),
                offen = s.item(lv, "01.0040");
  // Gives two positions a price, so that the empty fields sent next have something to clear.
  s.db.exec("UPDATE `gaeb_lv_items` SET `unit_price` = 5 WHERE `id` IN (?, ?)", {p2, p3});
  // Numbers are read in German notation: "1.234,5" is 1234.5. The quantity 99 belongs to a
  // position with a fixed quantity and must be ignored; 3,5 for the open position is taken.
  Antwort r = s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(p1), "1.234,5"},
                                                          {"ep_" + std::to_string(p2), ""},
                                                          {"ep_" + std::to_string(p3), ""},
                                                          {"menge_" + std::to_string(p1), "99"},
                                                          {"ep_" + std::to_string(offen), "2"},
                                                          {"menge_" + std::to_string(offen), "3,5"}}));
  EXPECT_EQ(r.location(), ziel);
  EXPECT_EQ(flashText(s.chef), "success: Preise und Angaben gespeichert.");
  // The totals follow from price and stored quantity: 1234.5 × 10 = 12345 and 2 × 3.5 = 7. An
  // emptied price is stored as 0 and gives a total of 0.
  struct {
    int64_t id;
    double ep, menge, gp;
  } preise[] = {{p1, 1234.5, 10, 12345}, {p2, 0, 10, 0}, {p3, 0, 10, 0}, {offen, 2, 3.5, 7}};
  for (const auto& f : preise) {
    auto row = s.db.queryRow("SELECT `unit_price`, `quantity`, `total_price` FROM `gaeb_lv_items` WHERE `id` = ?", {f.id});
    EXPECT_DOUBLE_EQ(row.get<double>(0), f.ep) << f.id;
    EXPECT_DOUBLE_EQ(row.get<double>(1), f.menge) << f.id;
    EXPECT_DOUBLE_EQ(row.get<double>(2), f.gp) << f.id;
  }
  // A price that is no number stops the save naming its position; nothing changes.
  r = s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(p1), "7"}, {"ep_" + std::to_string(p2), "abc"}}));
  const std::string abgelehnt = flashText(s.chef);
  EXPECT_TRUE(enthaelt(abgelehnt, "Preise nicht gespeichert: „EP ")) << abgelehnt;
  EXPECT_TRUE(enthaelt(abgelehnt, "“: «abc» ist keine gültige Zahl.")) << abgelehnt;
  // The 7 sent for this position was valid, but the form is saved as a whole or not at all.
  EXPECT_DOUBLE_EQ(s.db.queryRow("SELECT `unit_price` FROM `gaeb_lv_items` WHERE `id` = ?", {p1}).get<double>(0), 1234.5);

  // A product field holding only a SKU links that variant, the suggestion
  // text too; clearing the field removes it.
  const auto artikel = betriebe::testbasis::neuerArtikel(s.db, "ABC-100");
  auto variante = [&] { return s.zahl("SELECT COALESCE(`variant_id`, 0) FROM `gaeb_lv_items` WHERE `id` = ?", {p1}); };
  // Texts that link and texts that unlink alternate, so a link left over from the step before
  // cannot pass for a result. "XYZ" is no known SKU and ends without a variant.
  for (const auto& [text, erwartet] : std::vector<std::pair<std::string, int64_t>>{
           {"ABC-100-DEF", artikel.variante}, {"", 0}, {"ABC-100-DEF \u2013 Artikel ABC-100", artikel.variante}, {"XYZ", 0},
           // the database's comparison decides, as for a single look-up
           {"abc-100-def", s.db.dialect() == db::kMariaDB ? artikel.variante : 0}}) {
    s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(p1), "1"}, {"artikel_" + std::to_string(p1), text}}));
    EXPECT_EQ(variante(), erwartet) << text;
  }
  flashText(s.chef);

  // Only a field named by the prefix and the id as written in decimal is
  // the position's.
  s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(p1), "4"}}));
  // Each name comes close to the valid one: a leading zero, a letter behind the id, a plus sign, a
  // second number, upper case. If one were accepted, the price would be 8 and not 4.
  for (const std::string& name : {"ep_0" + std::to_string(p1), "ep_" + std::to_string(p1) + "x", "ep_+" + std::to_string(p1),
                                  "ep_" + std::to_string(p1) + "_1", "EP_" + std::to_string(p1)}) {
    s.chef.postForm(ziel + "/preise", formular({{name, "8"}}));
    EXPECT_DOUBLE_EQ(s.db.queryRow("SELECT `unit_price` FROM `gaeb_lv_items` WHERE `id` = ?", {p1}).get<double>(0), 4)
        << name;
  }
  flashText(s.chef);

  // One row's switch turns it off whatever `aktion` says, and on again.
  auto nichtAngeboten = [&] { return s.zahl("SELECT COALESCE(`not_offered`, 0) FROM `gaeb_lv_items` WHERE `id` = ?", {p2}); };
  // "an" would mean "offer it", which is already the case, yet the position is switched off: the
  // single switch turns the stored state around.
  s.chef.postForm(ziel + "/positionen", formular({{"umschalten", std::to_string(p2)}, {"aktion", "an"}}));
  EXPECT_EQ(nichtAngeboten(), 1);
  EXPECT_NE(flashText(s.chef).find("1 Position(en) auf „nicht anbieten“ gesetzt"), std::string::npos);
  s.chef.postForm(ziel + "/positionen", formular({{"umschalten", std::to_string(p2)}, {"aktion", "aus"}}));
  EXPECT_EQ(nichtAngeboten(), 0);
  EXPECT_EQ(flashText(s.chef), "success: 1 Position(en) werden wieder angeboten.");
  // Sent through the selection, `aktion` does count. The position is offered again since the last
  // step, so "an" changes nothing and is reported as such.
  s.chef.postForm(ziel + "/positionen", formular({{"position_ids", std::to_string(p2)}, {"aktion", "an"}}));
  EXPECT_EQ(flashText(s.chef), "info: Keine Änderung – die Positionen hatten diesen Stand bereits.");
  s.chef.postForm(ziel + "/positionen", formular({{"aktion", "aus"}}));
  EXPECT_EQ(flashText(s.chef), "warning: Bitte zuerst Positionen auswählen.");
  // The four posts above leave three entries in total.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'gaeb_not_offered'"), 3);

  // The offer: without the permission refused, else a draft of the chosen
  // positions at 19 % for a bill without project.
  auto nurGaeb = testbasis::angemeldet(s, "gaebler", R"({"betriebe.gaeb":true,"betriebe.unit.)" + std::to_string(s.a) + R"(":true})");
  // This user may open GAEB pages and business A but has no right to offers, so the 403 comes from
  // the offer alone.
  nurGaeb.cookies[kBetriebCookie] = std::to_string(s.a);
  Antwort verboten = nurGaeb.postForm(ziel + "/angebot", "");
  EXPECT_EQ(verboten.status, 403);
  EXPECT_EQ(verboten.body, "Keine Berechtigung für Angebote.\n");
  // Only the first position is chosen, so the offer must have a single line although the bill has
  // four positions.
  Antwort angebot = s.chef.postForm(ziel + "/angebot", formular({{"position_ids", std::to_string(p1)}}));
  ASSERT_EQ(angebot.status, 303);
  // The new document's id is what follows the fixed start of the redirect's path.
  const int64_t offer = std::stoll(angebot.location().substr(std::string("/betriebe/offers/").size()));
  // The offer takes the bill's customer and keeps a link to the bill, from which belegGaebPhase
  // later derives its phase.
  EXPECT_EQ(s.zahl("SELECT `customer_id` FROM `documents` WHERE `id` = ? AND `document_type` = 'offer' AND "
                   "`gaeb_lv_id` = ?",
                   {offer, lv}),
            kunde);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `tax_rate` = 19", {offer}), 1);
  // The bill's page now links to the offer made from it.
  Antwort mitBeleg = s.chef.get(ziel);
  EXPECT_TRUE(enthaelt(mitBeleg.body, "/betriebe/offers/" + std::to_string(offer)));
}

TEST_P(GaebSeiten, ExporteLesenSichZurueck) {
  GaebStand& s = stand();
  s.kunde("K-7", "Bauherr GmbH");
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(2), {{"kunde", "K-7"}}));
  flashText(s.chef);
  // With lv_name empty the export has to fall back to the name, whose 80 letters are cut to 60 in
  // the file name.
  s.db.exec("UPDATE `gaeb_lvs` SET `lv_name` = NULL, `name` = ? WHERE `id` = ?", {std::string(80, 'L'), lv});
  // The second position stays without a price, which is what triggers the hint on the bid.
  s.db.exec("UPDATE `gaeb_lv_items` SET `unit_price` = 12.5, `total_price` = 125 WHERE `id` = ?", {s.item(lv, "01.0010")});
  const std::string ziel = "/betriebe/gaeb/" + std::to_string(lv) + "/export";
  // "89" is a phase of documents and "x83" is not the bare number, so both end as 84. Prices are
  // expected in 84 and 86 only; 81 and 83 must not carry them although one is stored.
  struct {
    std::string phase, erwartet;
    bool preise;
  } faelle[] = {{"89", "84", true}, {"x83", "84", true}, {"83", "83", false}, {"81", "81", false}, {"86", "86", true}};
  testutil::TempDir tmp;
  for (const auto& f : faelle) {
    Antwort a = s.chef.get(ziel + "?phase=" + f.phase);
    ASSERT_EQ(a.status, 200) << f.phase << a.body;
    EXPECT_EQ(a.header.get("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_EQ(a.header.get("Cache-Control"), "no-store");
    EXPECT_NE(a.header.get("Content-Disposition").find(std::string(60, 'L') + ".X" + f.erwartet), std::string::npos)
        << a.header.get("Content-Disposition");
    const std::string pfad = tmp.file("x" + f.phase + ".xml");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when xmllint opens it.
    std::ofstream(pfad, std::ios::binary) << a.body;
    // Without a schema this checks that the XML is well-formed, not that it follows the GAEB
    // rules; the reader below covers the content.
    EXPECT_EQ(gaeb::testbasis::befehl("xmllint --noout '" + pfad + "'"), 0) << f.phase;
    const gaeb::Dokument d = gaeb::Lesen(a.body);
    EXPECT_EQ(d.Phase, f.erwartet);
    const auto pos = d.Positionen();
    ASSERT_EQ(pos.size(), 2u) << f.phase;
    EXPECT_DOUBLE_EQ(pos[0]->EP, f.preise ? 12.5 : 0) << f.phase;
    // The short text is compared for every phase but the bid.
    if (f.erwartet != "84") EXPECT_EQ(pos[0]->Kurztext, "Mauerwerk 1") << f.phase;
    // The bid names the position without price once.
    EXPECT_EQ(flashText(s.chef).find("Nicht alle Positionen haben einen Einheitspreis") != std::string::npos,
              f.erwartet == "84")
        << f.phase;
  }
  // Two of the five requests ended as 84. The audit entry counts the phase that was written, not
  // the one asked for.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'gaeb_export_x84'"), 2);
  // Without a stored file the original is 404.
  s.db.exec("UPDATE `gaeb_lvs` SET `file_path` = NULL WHERE `id` = ?", {lv});
  // With the path gone from the record, the file still on disk must not be delivered.
  EXPECT_EQ(s.chef.get("/betriebe/gaeb/" + std::to_string(lv) + "/original").status, 404);
}

TEST_P(GaebSeiten, BelegdateienUndSchalter) {
  GaebStand& s = stand();
  const int64_t kunde = s.kunde("K-7", "Bauherr GmbH");
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(2), {{"kunde", "K-7"}}));
  flashText(s.chef);
  auto beleg = [&](const std::string& typ, const std::string& nummer, int64_t betrieb, int64_t lvID) {
    return s.beleg(typ, nummer, betrieb, lvID, kunde);
  };
  // In order: an offer from a bill, an offer whose wanted "83" is not allowed and falls back to
  // 81, an invoice in its own phase, an invoice with the allowed "86", and a type that has no GAEB
  // file.
  struct {
    std::string typ, nummer, phase;
    int64_t lv;
    int status;
    std::string erwartet;
  } faelle[] = {{"offer", "AN-2026/17", "", lv, 200, "AN-2026_17.X84"},
                {"offer", "AN-2", "83", 0, 200, "AN-2.X81"},
                {"invoice", "RE-1", "", 0, 200, "RE-1.X89"},
                {"invoice", "RE-2", "86", 0, 200, "RE-2.X86"},
                {"credit_note", "GS-1", "", 0, 400, ""}};
  for (const auto& f : faelle) {
    const int64_t d = beleg(f.typ, f.nummer, s.a, f.lv);
    Antwort a = s.chef.get("/betriebe/documents/" + std::to_string(d) + "/gaeb" + (f.phase.empty() ? "" : "?phase=" + f.phase));
    ASSERT_EQ(a.status, f.status) << f.nummer << a.body;
    if (f.status != 200) {
      // The refusal comes as plain text with status 400, not as a redirect.
      EXPECT_EQ(a.body, "Für diese Belegart gibt es keine GAEB-Ausgabe.\n");
      continue;
    }
    EXPECT_NE(a.header.get("Content-Disposition").find(f.erwartet), std::string::npos) << a.header.get("Content-Disposition");
    // The last two characters of the expected name are the phase, so "AN-2026_17.X84" asks for
    // "84" inside the file as well.
    EXPECT_EQ(gaeb::Lesen(a.body).Phase, f.erwartet.substr(f.erwartet.size() - 2)) << f.nummer;
  }
  // GAEB off for the document's business: 403 even with the permission.
  const int64_t fremd = beleg("invoice", "RE-B", s.b, 0);
  // The user has all rights, so only the switch of the document's business can be the reason for
  // the refusal. The business chosen by the cookie is A, where GAEB is on.
  Antwort aus = s.chef.get("/betriebe/documents/" + std::to_string(fremd) + "/gaeb");
  EXPECT_EQ(aus.status, 403);
  EXPECT_EQ(aus.body, "Die GAEB-Schnittstelle ist für diesen Betrieb nicht eingeschaltet.\n");

  // The switch: 3.1, which the writer does not produce, is named and nothing
  // changes; no switch sent turns it off and keeps the version.
  const std::string einst = "/betriebe/" + std::to_string(s.b) + "/gaeb-einstellungen";
  // Puts switch and version into one text such as "1 3.3", so that a single comparison covers
  // both.
  auto stand = [&] {
    auto r = s.db.queryRow("SELECT `gaeb_enabled`, `gaeb_version` FROM `betriebe` WHERE `id` = ?", {s.b});
    return std::to_string(r.get<int64_t>(0)) + " " + r.get<std::string>(1);
  };
  const std::string vorher = stand();
  Antwort an = s.chef.postForm(einst, formular({{"gaeb_enabled", "1"}, {"gaeb_version", "3.1"}}));
  EXPECT_EQ(an.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-gaeb");
  // The redirect alone does not tell success from refusal; the message and the marked field are on
  // the page it leads to.
  const std::string zurueck = s.chef.get(an.location()).body;
  EXPECT_TRUE(enthaelt(zurueck, "„GAEB-Version der ausgegebenen Dateien“: «3.1» ist keiner der möglichen Werte"));
  EXPECT_TRUE(enthaelt(zurueck, "id=\"gaeb-version\" aria-invalid=\"true\"")) << zurueck.substr(zurueck.find("gaeb-version") - 200, 400);
  EXPECT_EQ(stand(), vorher);
  an = s.chef.postForm(einst, formular({{"gaeb_enabled", "1"}, {"gaeb_version", "3.3"}}));
  EXPECT_NE(flashText(s.chef).find("success: GAEB-Schnittstelle eingeschaltet"), std::string::npos);
  EXPECT_EQ(stand(), "1 3.3");
  // Leaving out "gaeb_enabled" is what a browser does with an unticked box. The version sent along
  // is stored all the same.
  s.chef.postForm(einst, formular({{"gaeb_version", "3.2"}}));
  EXPECT_EQ(flashText(s.chef), "success: GAEB-Schnittstelle ausgeschaltet.");
  EXPECT_EQ(stand(), "0 3.2");
  Antwort formularSeite = s.chef.get("/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-gaeb");
  EXPECT_TRUE(enthaelt(formularSeite.body, "id=\"tab-gaeb\""));
  EXPECT_TRUE(enthaelt(formularSeite.body, "<option value=\"3.2\" selected>"));

  // Deleting the bill keeps its documents and removes the original.
  ASSERT_EQ(s.originale().size(), 1u);
  // The bill has no project, so the wish to return to one leads to the list.
  Antwort weg = s.chef.postForm("/betriebe/gaeb/" + std::to_string(lv) + "/delete", formular({{"zurueck", "projekt"}}));
  EXPECT_EQ(weg.location(), "/betriebe/gaeb");
  EXPECT_EQ(testutil::zeilen(s.db, "gaeb_lvs"), 0);
  EXPECT_TRUE(s.originale().empty());
  // Both offers of the table above are still there, also the one that was made from the deleted
  // bill.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'offer'"), 2);
}

// An invoice with lines of two bills: its page offers one GAEB file per
// bill, and each file holds the lines of its bill, named after it.
TEST_P(GaebSeiten, RechnungAusZweiLeistungsverzeichnissen) {
  GaebStand& s = stand();
  const int64_t kunde = s.kunde("K-7", "Bauherr GmbH");
  // Both files have the same content and so the same item numbers; only the given names tell the
  // bills apart.
  const int64_t lv1 = s.importiert(s.einlesen(s.chef, "eins.x83", lvDatei(2), {{"kunde", "K-7"}, {"name", "Rohbau"}}));
  const int64_t lv2 = s.importiert(s.einlesen(s.chef, "zwei.x83", lvDatei(2), {{"kunde", "K-7"}, {"name", "Ausbau"}}));
  flashText(s.chef);
  // The document itself names no bill. Its bills are found through the items its lines point to.
  const int64_t d = s.beleg("invoice", "RE-9", s.a, 0, kunde);
  s.db.exec("UPDATE `document_items` SET `gaeb_item_id` = ?, `gaeb_oz` = '01.0010' WHERE `document_id` = ?",
            {s.item(lv1, "01.0010"), d});
  // The second line, 3 × 10 = 30 net, points to the other bill and to its second position, so a
  // mix-up of the bills would show in the item number.
  s.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, "
            "`unit_price_net`, `tax_rate`, `line_net`, `gaeb_item_id`, `gaeb_oz`) VALUES (?, 2, 'Putz', 3, 'MTK', 10, "
            "19, 30, ?, '01.0020')",
            {d, s.item(lv2, "01.0020")});
  auto seite = s.chef.get("/betriebe/invoices/" + std::to_string(d));
  ASSERT_EQ(seite.status, 200);
  for (auto [lv, name] : {std::pair{lv1, "Rohbau"}, std::pair{lv2, "Ausbau"}})
    EXPECT_TRUE(enthaelt(seite.body, "/gaeb?lv=" + std::to_string(lv) + "\">GAEB: " + name + "</a>")) << name;
  // Without a bill in the address the first one is taken, and the name says so. With lv2 the other
  // bill's name and line must appear.
  struct {
    int64_t lv;
    std::string datei, oz;
  } faelle[] = {{0, "RE-9_Rohbau.X89", "01.0010"}, {lv2, "RE-9_Ausbau.X89", "01.0020"}};
  for (const auto& f : faelle) {
    Antwort a = s.chef.get("/betriebe/documents/" + std::to_string(d) + "/gaeb" +
                           (f.lv ? "?lv=" + std::to_string(f.lv) : std::string()));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.header.get("Content-Disposition").find(f.datei), std::string::npos)
        << a.header.get("Content-Disposition");
    const auto positionen = gaeb::Lesen(a.body).Positionen();
    // Exactly one of the invoice's two lines is in each file; the hint checked below tells the
    // user that the rest has a file of its own.
    ASSERT_EQ(positionen.size(), 1u) << f.datei;
    EXPECT_EQ(positionen[0]->OZ, f.oz);
    EXPECT_NE(flashText(s.chef).find("eigener GAEB-Datei"), std::string::npos);
  }
}

// A document that does not exist is a 404; a database that fails while the
// document is read is no missing document: 500, its text stays in the log.
TEST_P(GaebSeiten, DatenbankfehlerIstKeinFehlenderBeleg) {
  GaebStand& s = stand();
  // The document exists and has GAEB on, so the failures below cannot come from the record itself.
  const std::string ziel = "/betriebe/documents/" + std::to_string(s.beleg("invoice", "RE-9", s.a)) + "/gaeb";
  EXPECT_EQ(s.chef.get(ziel).status, 200);
  EXPECT_EQ(s.chef.get("/betriebe/documents/99999/gaeb").status, 404);
  // Neither table is the documents table: an error while reading the related data must not pass
  // for a missing document either.
  const struct {
    std::string tabelle, spalte;
  } faelle[] = {{"customer_sepa_mandates", "mandate_reference"}, {"erp_projects", "project_number"}};
  for (const auto& f : faelle)
    testbasis::erwarteDatenbankfehler(s.db, f.tabelle, f.spalte, [&] { return s.chef.get(ziel); });
  // The document is reachable again once the database works, so the errors above were those of the
  // database.
  EXPECT_EQ(s.chef.get(ziel).status, 200);
}

// The same for a bill of quantities and its sub-pages.
TEST_P(GaebSeiten, DatenbankfehlerIstKeinFehlendesLV) {
  GaebStand& s = stand();
  // The bill gets its owner as customer, so loading its page reads the customers table as well.
  const std::string ziel = "/betriebe/gaeb/" + std::to_string(s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(1))));
  ASSERT_EQ(s.chef.get(ziel).status, 200);
  EXPECT_EQ(s.chef.get("/betriebe/gaeb/99999").status, 404);
  // One column of the bill itself and one of its customer: a failure at either place must be
  // reported as an error and not as 404.
  const struct {
    std::string tabelle, spalte;
  } faelle[] = {{"gaeb_lvs", "phase"}, {"customers", "first_name"}};
  for (const auto& f : faelle)
    testbasis::erwarteDatenbankfehler(s.db, f.tabelle, f.spalte, [&] { return s.chef.get(ziel); });
  EXPECT_EQ(s.chef.get(ziel).status, 200);
}

TEST_P(GaebSeiten, GateUndListe) {
  GaebStand& s = stand();
  Antwort leer = s.chef.get("/betriebe/gaeb");
  ASSERT_EQ(leer.status, 200);
  EXPECT_TRUE(enthaelt(leer.body, "Noch keine Leistungsverzeichnisse eingelesen."));
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(2)));
  flashText(s.chef);
  Antwort liste = s.chef.get("/betriebe/gaeb");
  EXPECT_TRUE(enthaelt(liste.body, "href=\"/betriebe/gaeb/" + std::to_string(lv) + "\""));
  EXPECT_TRUE(enthaelt(liste.body, "Stadt Musterhausen"));
  // Business B has GAEB off: its form's GAEB tab, and B's bill is 404 for A.
  s.chef.cookies[kBetriebCookie] = std::to_string(s.b);
  Antwort aus = s.chef.get("/betriebe/gaeb");
  // A business without GAEB is led to the tab where it can be switched on, instead of to an error
  // page.
  EXPECT_EQ(aus.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-gaeb");
  EXPECT_EQ(flashText(s.chef),
            "warning: Die GAEB-Schnittstelle ist für diesen Betrieb nicht eingeschaltet (Betriebs-Einstellungen → GAEB).");
  // With GAEB now on for B, the switch can no longer be the reason: the 404 comes from the bill
  // belonging to A.
  s.db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 1 WHERE `id` = ?", {s.b});
  EXPECT_EQ(s.chef.get("/betriebe/gaeb/" + std::to_string(lv)).status, 404);
}

// A plain TEST with the default state, so it runs on SQLite only and the large uploads are not
// repeated for the second engine.
TEST(GaebSeitenGroesse, VierundsechzigMiBUndEinByteMehr) {
  GaebStand s;
  const std::string kern = lvDatei(1);
  const size_t grenze = gaeb::kMaxDateiGroesse;
  // Padding inside the XML keeps the file readable at exactly 64 MiB.
  std::string genau = kern;
  // The comment's marks take 7 bytes, 4 to open and 3 to close, so the spaces fill up what is left
  // to the limit. It is inserted before the root element and leaves the positions untouched.
  genau.insert(genau.find("<GAEB"), "<!--" + std::string(grenze - kern.size() - 7, ' ') + "-->");
  ASSERT_EQ(genau.size(), grenze);
  s.importiert(s.einlesen(s.chef, "gross.x83", genau));
  EXPECT_EQ(flashText(s.chef).rfind("success: GAEB X83", 0), 0u);
  // One more byte is read but refused by the GAEB limit, with a message and a redirect.
  Antwort mehr = s.einlesen(s.chef, "gross.x83", genau + " ");
  EXPECT_EQ(mehr.status, 303);
  EXPECT_EQ(flashText(s.chef), "error: GAEB-Datei „gross.x83“ nicht eingelesen: die Datei ist zu groß (höchstens 64 MB)");
  // These are 65 MiB. At that size the request as a whole is turned away, before any message about
  // the file can be made, hence the 400 without a redirect.
  Antwort riesig = s.einlesen(s.chef, "riesig.x83", std::string(68157440, 'x'));
  EXPECT_EQ(riesig.status, 400);
  EXPECT_EQ(riesig.body, "Datei zu groß oder ungültige Anfrage\n");
  // Only the file of exactly the limit was stored.
  EXPECT_EQ(testutil::zeilen(s.db, "gaeb_lvs"), 1);
}

TEST_P(GaebSeiten, ZweiPreisformulareZugleich) {
  GaebStand& s = stand();
  const int64_t lv = s.importiert(s.einlesen(s.chef, "lv.x83", lvDatei(30)));
  flashText(s.chef);
  std::vector<int64_t> ids;
  // Sections share the table but have no price field, so only positions are collected.
  for (const auto& r : s.db.query("SELECT `id` FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` = 'position'", {lv}))
    ids.push_back(r.get<int64_t>(0));
  auto formularMit = [&](const std::string& preis) {
    std::vector<std::pair<std::string, std::string>> f;
    for (int64_t id : ids) f.emplace_back("ep_" + std::to_string(id), preis);
    return formular(f);
  };
  Browser zweiter(s);
  // Both browsers use the same session, as two tabs of one user would.
  zweiter.cookies = s.chef.cookies;
  const std::string ziel = "/betriebe/gaeb/" + std::to_string(lv) + "/preise";
  // Each thread writes only its own answer, and both are read after the joins.
  Antwort a, b;
  std::thread t1([&] { a = s.chef.postForm(ziel, formularMit("11")); });
  std::thread t2([&] { b = zweiter.postForm(ziel, formularMit("22")); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(b.status, 303);
  // One post stands whole: every position has the price of the same form.
  auto preise = s.db.query("SELECT DISTINCT `unit_price` FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` = "
                           "'position'",
                           {lv});
  // Two different prices here would mean that the forms were mixed while saving.
  ASSERT_EQ(preise.size(), 1u);
  const double p = preise[0].get<double>(0);
  // Which form wins depends on the timing, so either price is right.
  EXPECT_TRUE(p == 11 || p == 22) << p;
}

// The page of a bill with a markup item and a lead description: the rate
// entered in the form prices the markup on the items before it, the page
// shows rate, amount and the bill's total, and the sub-descriptions stand
// under their lead item.
TEST_P(GaebSeiten, ZuschlagUndUnterbeschreibungenAufDerSeite) {
  GaebStand& s = stand();
  // This sample file brings the markup item and the lead description that lvDatei does not
  // produce.
  const int64_t lv = s.importiert(s.einlesen(s.chef, "pruef.x83", gaeb::testbasis::bauausfuehrungX83()));
  flashText(s.chef);
  const std::string ziel = "/betriebe/gaeb/" + std::to_string(lv);
  const int64_t zuschlag = s.item(lv, "002.001.0030");
  Antwort r = s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(s.item(lv, "002.001.0010")), "1"},
                                                          {"ep_" + std::to_string(s.item(lv, "002.001.0020")), "2,00"},
                                                          {"zuschlag_" + std::to_string(zuschlag), "10"}}));
  EXPECT_EQ(r.location(), ziel);
  EXPECT_EQ(flashText(s.chef), "success: Preise und Angaben gespeichert.");
  Antwort seite = s.chef.get(ziel);
  ASSERT_EQ(seite.status, 200);
  // The rate sent as "10" comes back in the field with two decimals and a comma.
  EXPECT_TRUE(enthaelt(seite.body, "name=\"zuschlag_" + std::to_string(zuschlag) + "\" value=\"10,00\""))
      << seite.body;
  // 10 % of the 850.000 that the two items before the markup amount to.
  EXPECT_TRUE(enthaelt(seite.body, "85.000,00"));
  // 850.000 for the two items and 85.000 for the markup.
  EXPECT_TRUE(enthaelt(seite.body, "935.000,00"));
  EXPECT_TRUE(enthaelt(seite.body, "Innenputz · 12,5"));
  // The image of the long text, from its embedded data.
  EXPECT_TRUE(enthaelt(seite.body, "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQV"
                                   "R42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\""));
  EXPECT_TRUE(enthaelt(seite.body, "Außenputz · 17,5"));
  // A rate that is no number stops the save, naming the field.
  s.chef.postForm(ziel + "/preise", formular({{"ep_" + std::to_string(s.item(lv, "002.001.0010")), "1"},
                                              {"zuschlag_" + std::to_string(zuschlag), "zehn"}}));
  // The message names the field by its item number, so the user finds it among the rows.
  EXPECT_EQ(flashText(s.chef),
            "error: Preise nicht gespeichert: „Zuschlag 002.001.0030“: «zehn» ist keine gültige Zahl.");
  // The rate of the first save still stands.
  EXPECT_EQ(s.zahl("SELECT CAST(`markup_pct` AS SIGNED) FROM `gaeb_lv_items` WHERE `id` = ?", {zuschlag}), 10);
}

// The two values stand for the two engines, and datenbankName turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(Datenbanken, GaebSeiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
