/*
 * Checks the archive from stored upload to database row. The ArchivDatei tests exercise the free
 * functions for extensions, tags and saving without a database, while the Archiv tests run the
 * repository once on SQLite and once on MariaDB. Most repository tests first write a file with
 * SaveUploadedFile and then pass the result to Create or Update, which ties that file to a version
 * row. The tests therefore compare the number of files on disk with the rows, also after a failed
 * update and after a deletion. The two search tests hold both engines to the same hits.
 */
#include "documents/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <thread>

#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::documents;
namespace fs = std::filesystem;

namespace {

// The tables handed to geleerteMariaDB in SetUp. SQLite needs no such list, since each test there
// works on a database file of its own.
const char* const kTabellen[] = {"dms_document_versions", "dms_documents", "dms_document_categories", "users"};

// Counts regular files at any depth. A folder that does not exist counts as 0, because the
// iterator would throw on it.
size_t dateien(const fs::path& dir) {
  size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

// Returns the text of the exception thrown by f, or an empty string when nothing is thrown. A call
// that wrongly succeeds thus fails the comparison with the expected message.
std::string meldung(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The fixture of both engines, with the parameter naming the one in use. Members are destroyed in
// reverse order, so dir_ goes before db; TearDown has to close the SQLite database while its
// folder still exists.
class Archiv : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      db = pruefung::geleerteMariaDB(srv, "kh_archiv", {std::begin(kTabellen), std::end(kTabellen)});
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir_->file("a.db"));
      db = db::openSQLite(dir_->file("a.db"));
    }
    // Built last: the repository keeps a reference to db and reads the dialect once in its
    // constructor, so db must already be the opened database.
    repo = std::make_unique<Repository>(db, uploads.path());
  }
  void TearDown() override {
    repo.reset();
    if (GetParam() == "sqlite") db.close();
  }
  // Stores a file with a truthful size but writes no row. Until the result goes to Create or
  // Update, no document knows the file.
  UploadedFile hoch(const std::string& name, const std::string& inhalt) {
    std::istringstream in(inhalt);
    return SaveUploadedFile(uploads.path(), name, int64_t(inhalt.size()), in);
  }
  int64_t dokument(const std::string& titel, const std::string& beschreibung = "") {
    NewDocument n;
    n.Title = titel;
    n.Description = beschreibung;
    n.File = hoch("plan.pdf", "%PDF");
    return repo->Create(n);
  }

  db::DB db;
  std::unique_ptr<Repository> repo;
  testutil::TempDir uploads;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Archiv, ::testing::Values("sqlite", "mariadb"));

TEST(ArchivDatei, TypenEndungenTags) {
  EXPECT_EQ(MimeType("PDF"), "application/pdf");
  EXPECT_EQ(MimeType("docx"), "application/octet-stream");
  EXPECT_FALSE(ExtensionAllowed(".PHP"));
  EXPECT_TRUE(ExtensionAllowed(""));
  EXPECT_EQ(Extension("archiv.tar.gz"), "gz");
  // The last dot belongs to the folder "a.b" and a slash follows it, so "b/c" is not taken for an
  // extension.
  EXPECT_EQ(Extension("a.b/c"), "");
  EXPECT_EQ(tagsJSON(" Vertrag , 2026,, Steuerberater "), R"(["Vertrag","2026","Steuerberater"])");
  // Blank parts are dropped, and when none remain the result is nullopt, not an empty JSON list.
  // Repeated tags, as in the next check, are kept.
  EXPECT_EQ(tagsJSON(" , , "), std::nullopt);
  EXPECT_EQ(tagsJSON("a,a"), R"(["a","a"])");
  Document d;
  for (const char* t : {"svg", "html", "htm"}) {
    d.FileType = t;
    EXPECT_FALSE(d.IsPreviewableImage() || d.IsPreviewableText()) << t;
  }
  d.FileType = "PNG";
  EXPECT_TRUE(d.IsPreviewableImage());
}

TEST(ArchivDatei, HochladenPruefenUndExklusivAblegen) {
  testutil::TempDir up;
  std::istringstream php("<?php");
  EXPECT_EQ(meldung([&] { SaveUploadedFile(up.path(), "x.PHP", 5, php); }),
            "Dieser Dateityp (.php) darf aus Sicherheitsgründen nicht hochgeladen werden");
  // The stream holds one byte, so only the declared size can cause this refusal.
  std::istringstream gross("x");
  EXPECT_EQ(meldung([&] { SaveUploadedFile(up.path(), "a.pdf", kMaxUpload + 1, gross); }),
            "Die Datei ist größer als 50 MB");
  EXPECT_EQ(dateien(up.path()), 0u);
  // The opposite case: 10 bytes are declared but 52428801 arrive. The limit must also hold for
  // what is read, and the part already written must not stay on disk.
  std::istringstream luege(std::string(size_t(kMaxUpload) + 1, 'x'));
  EXPECT_EQ(meldung([&] { SaveUploadedFile(up.path(), "a.pdf", 10, luege); }), "Die Datei ist größer als 50 MB");
  EXPECT_EQ(dateien(up.path()), 0u);
  std::istringstream leer("");
  EXPECT_EQ(meldung([&] { SaveUploadedFile(up.path(), "leer.pdf", 0, leer); }), "Die Datei ist leer");
  EXPECT_EQ(dateien(up.path()), 0u);
  // The limit is inclusive: exactly 52428800 bytes are accepted.
  std::istringstream genau(std::string(size_t(kMaxUpload), 'x'));
  EXPECT_EQ(SaveUploadedFile(up.path(), "genau.pdf", kMaxUpload, genau).Size, kMaxUpload);
  std::istringstream ohne("x");
  EXPECT_EQ(SaveUploadedFile(up.path(), "README", 1, ohne).Ext, "");

  // Eight uploads of one name in one second: eight files, none world-writable.
  std::vector<std::thread> th;
  // Sized before the threads start, so that each one writes its own element and no lock is needed.
  std::vector<std::string> pfade(8);
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      std::istringstream in("Inhalt " + std::to_string(i));
      pfade[i] = SaveUploadedFile(up.path(), "plan.pdf", 8, in).SavedPath;
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(std::set<std::string>(pfade.begin(), pfade.end()).size(), 8u);
  for (const auto& p : pfade) {
    struct stat st {};
    // SavedPath starts with "uploads/documents/" and is not a path on disk; Resolve turns it into
    // the file below the temporary folder.
    ASSERT_EQ(::stat(uploadpath::Resolve(up.path(), p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(p.starts_with("uploads/documents/")) << p;
    EXPECT_TRUE(p.ends_with("_plan.pdf")) << p;
  }
}

TEST_P(Archiv, AnlegenVersionenHerunterladenLoeschen) {
  NewDocument n;
  n.Description = "Mietvertrag";
  n.Tags = "Vertrag, 2026";
  n.File = hoch("vertrag.pdf", "v1");
  const int64_t id = repo->Create(n);
  Document d = repo->Get(id);
  // No title was given, so Create took the file name.
  EXPECT_EQ(d.Title, "vertrag.pdf");
  EXPECT_EQ(d.Version, 1);
  EXPECT_EQ(d.FileType, "pdf");
  ASSERT_EQ(repo->Versions(id).size(), 1u);
  EXPECT_EQ(repo->Versions(id)[0].ChangeNotes.value_or(""), "Erstversion");

  const auto v2 = hoch("vertrag_neu.pdf", "v2");
  repo->Update(id, "Vertrag", "", 0, "", v2, "neu", 0);
  const auto v3 = hoch("vertrag_3.pdf", "v3");
  // Unlike Create, Update stores an empty title as it is and does not fall back to the file name.
  repo->Update(id, "", "", 0, "", v3, "", 0);
  d = repo->Get(id);
  EXPECT_EQ(d.Version, 3);
  EXPECT_EQ(d.Title, "");
  EXPECT_EQ(d.FilePath, v3.SavedPath);
  const auto vs = repo->Versions(id);
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[0].Version, 3);
  EXPECT_EQ(repo->VersionFile(id, 2).FilePath, v2.SavedPath);
  // The path comes from the version, but the name comes from the document: version 2 was uploaded
  // as vertrag_neu.pdf and is offered under the name of the latest upload.
  EXPECT_EQ(repo->VersionFile(id, 2).FileName, "vertrag_3.pdf");
  // Version 0 stands for the current file.
  EXPECT_EQ(repo->VersionFile(id, 0).FilePath, v3.SavedPath);
  EXPECT_THROW(repo->VersionFile(id, 9), db::NoRows);
  EXPECT_EQ(dateien(uploads.path()), 3u);

  // An update of a document that is gone writes nothing and keeps no file.
  const auto weg = hoch("weg.pdf", "x");
  EXPECT_THROW(repo->Update(id + 50, "t", "", 0, "", weg, "", 0), NotFound);
  EXPECT_EQ(dateien(uploads.path()), 3u);

  repo->Delete(id);
  EXPECT_EQ(testutil::zeilen(db, "dms_document_versions"), 0);
  EXPECT_EQ(dateien(uploads.path()), 0u);
}

TEST_P(Archiv, ListeSucheUndKategorien) {
  ListResult leer = repo->List("", "", 1);
  EXPECT_EQ(leer.Total, 0);
  EXPECT_EQ(leer.TotalPages, 1);
  for (int i = 0; i < 52; ++i) dokument("Rechnung " + std::to_string(i), i % 2 ? "Dachrinne Zink" : "Fenster");
  // 52 documents at 25 a page make 3 pages. Page 99 is brought back to the last one, which holds
  // the remaining 2.
  auto l = repo->List("", "", 99);
  EXPECT_EQ(l.Page, 3);
  EXPECT_EQ(l.Documents.size(), 2u);
  EXPECT_EQ(repo->List("Dachrinne", "", 1).Total, 26);
  // A category that is not a number finds nothing; it is not ignored as the empty text is.
  EXPECT_EQ(repo->List("", "x", 1).Total, 0);
  EXPECT_EQ(repo->Search("Dachrinne").size(), 26u);
  EXPECT_EQ(repo->Search("   ").size(), 0u);
  EXPECT_EQ(repo->Search("Fenster").size(), 26u);

  repo->SaveCategory(0, "Verträge", 0, 2);
  const int64_t k = testutil::zahl(db, "SELECT MAX(`id`) FROM `dms_document_categories`");
  // A category named as its own parent is stored without one, as the check of cs[1].ParentID
  // shows.
  repo->SaveCategory(k, "Verträge", k, 1);
  // Sort order 0 puts this child ahead of its parent, which has 1, so it is expected at cs[0].
  repo->SaveCategory(0, "Miete", k, 0);
  NewDocument n;
  n.CategoryID = k;
  n.File = hoch("m.pdf", "m");
  const int64_t d = repo->Create(n);
  auto cs = repo->Categories();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].Name, "Miete");
  EXPECT_EQ(cs[0].ParentName.value_or(""), "Verträge");
  EXPECT_FALSE(cs[1].ParentID.has_value());
  EXPECT_EQ(cs[1].DocCount, 1);
  EXPECT_EQ(repo->List("", std::to_string(k), 1).Total, 1);
  // The document outlives its category and only loses the reference to it.
  repo->DeleteCategory(k);
  EXPECT_FALSE(repo->Get(d).CategoryID.has_value());
}

// The same 10,000 documents give the same hits for plain words on both
// engines (full text with LIKE on MariaDB, LIKE on SQLite): the newest 50
// of those whose title or description holds the word, in any case.
// The search box takes any text: punctuation and the operators of a
// full-text search are searched as typed, on both engines (MariaDB's
// boolean mode once answered "interner Fehler" for an "@"), and "%" and
// "_" find themselves only.
TEST_P(Archiv, SucheNachZeichenWieGetippt) {
  const int64_t mail = dokument("Schreiben an info@muster.de"), angebot = dokument("Angebot 2026-03 Dach"),
                vertrag = dokument("Vertrag <Entwurf>"), klammer = dokument("Punkt a) und b)"),
                rabatt = dokument("Rabatt 50%"), unterstrich = dokument("Datei plan_v2"),
                zitat = dokument("Notiz", "Er sagte \"Dach\" – \\ und +Ziegel -Blech ~x *"), anderes = dokument("Dach");
  struct Fall {
    std::string suche;
    std::vector<int64_t> treffer;
  };
  // Each text must hit just the listed documents. Taken as a LIKE pattern, "%" would match all
  // eight, and "_" any text of at least one character.
  const std::vector<Fall> faelle{{"info@muster.de", {mail}},
                                 {"Angebot 2026-", {angebot}},
                                 {"Vertrag <Entwurf>", {vertrag}},
                                 {"a)", {klammer}},
                                 {"50%", {rabatt}},
                                 {"%", {rabatt}},
                                 {"_", {unterstrich}},
                                 {"\"Dach\"", {zitat}},
                                 {"+Ziegel -Blech", {zitat}},
                                 {"~x *", {zitat}},
                                 {"\\", {zitat}},
                                 {"' OR 1=1 --", {}},
                                 {"\")", {}}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.suche);
    std::vector<int64_t> treffer;
    for (const auto& d : repo->Search(f.suche)) treffer.push_back(d.ID);
    std::sort(treffer.begin(), treffer.end());
    EXPECT_EQ(treffer, f.treffer);
  }
  // The word stands in two titles and in the description of the document titled "Notiz".
  EXPECT_EQ(repo->Search("Dach").size(), 3u) << anderes;
}

TEST_P(Archiv, SucheGleicheTrefferAufBeidenMaschinen) {
  const char* titelWorte[] = {"Dachrinne", "Fenster", "Heizung", "Zaun", "Estrich", "Putz", "Carport"};
  const char* textWorte[] = {"Gerüst", "Abnahme", "Mängelliste", "Aufmaß", "Angebot", "Wartung",
                             "Baustrom", "Kellerabdichtung", "Solaranlage", "Pflaster", "Treppenhaus"};
  std::vector<std::string> texte(10001);
  auto tx = db.begin();
  // 20 statements of 500 rows, each with 2,500 bound values, all in one transaction.
  for (int ab = 1; ab <= 10000; ab += 500) {
    std::string sql = "INSERT INTO `dms_documents` (`id`, `title`, `description`, `file_name`, `file_path`, "
                      "`file_type`, `file_size`, `created_at`, `updated_at`) VALUES ";
    db::Params p;
    for (int i = ab; i < ab + 500; ++i) {
      const std::string titel = "Akte " + std::to_string(i) + " " + titelWorte[i % 7];
      std::string text = std::string(textWorte[i % 11]) + " " + textWorte[(i * 3) % 11];
      // True for 997, 1994 and so on up to 9970: ten rows, few enough that the limit of 50 hits
      // does not cut them.
      if (i % 997 == 0) text += " Sonderfall";
      texte[i] = titel + " " + text;
      sql += i == ab ? "(?, ?, ?, 'a.pdf', 'uploads/documents/a.pdf', 'pdf', 1, ?, ?)"
                     : ", (?, ?, ?, 'a.pdf', 'uploads/documents/a.pdf', 'pdf', 1, ?, ?)";
      // All rows carry the same time, so the time alone cannot order them; the expected order is
      // by falling id.
      p.insert(p.end(), {int64_t(i), titel, text, "2026-01-05 10:00:00", "2026-01-05 10:00:00"});
    }
    tx.exec(sql, p);
  }
  tx.commit();
  // Lowers byte by byte. The cast is needed because tolower is undefined for negative values,
  // which the bytes of an umlaut can be where char is signed.
  auto klein = [](std::string t) {
    for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (const std::string wort : {"Dachrinne", "dachrinne", "Gerüst", "Kellerabdichtung", "Sonderfall", "Carport"}) {
    SCOPED_TRACE(wort);
    std::vector<int64_t> erwartet;
    // Works out the expected hits without the database. For "Dachrinne" these are the ids
    // divisible by 7, from 9996 down to 9653, where the 50th is reached.
    for (int i = 10000; i >= 1 && erwartet.size() < 50; --i)
      if (klein(texte[i]).find(klein(wort)) != std::string::npos) erwartet.push_back(i);
    std::vector<int64_t> treffer;
    for (const auto& d : repo->Search(wort)) treffer.push_back(d.ID);
    EXPECT_EQ(treffer, erwartet);
  }
  EXPECT_EQ(repo->Search("Sonderfall").size(), 10u);
}

TEST_P(Archiv, AchtNeueVersionenGleichzeitig) {
  const int64_t id = dokument("parallel");
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      std::istringstream in("v" + std::to_string(i));
      repo->Update(id, "parallel", "", 0, "", SaveUploadedFile(uploads.path(), "p.pdf", 2, in), "", 0);
    });
  for (auto& t : th) t.join();
  // Version 1 from dokument plus eight updates. Two threads given the same number would leave
  // fewer than 9 distinct versions, and a shared file name fewer than 9 paths.
  EXPECT_EQ(repo->Get(id).Version, 9);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `version`) FROM `dms_document_versions` WHERE `document_id` = ?", {id}), 9);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `file_path`) FROM `dms_document_versions` WHERE `document_id` = ?", {id}), 9);
  EXPECT_EQ(dateien(uploads.path()), 9u);
}
