/*
 * Exercises the parts of the project repository that keep files on disk next to database rows:
 * documents, entry receipts, signatures of reports and acceptance protocols. Each test creates its
 * own projects and then checks both sides, the rows through the repository and the files by
 * counting them in a temporary upload folder. Refusals are compared by their exact message, mostly
 * followed by a file count that shows nothing was left behind. The steps inside a test build on
 * one another, so a count such as 1 or 2 holds just at its place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "common/base64.h"
#include "common/utf8.h"
#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture for each test and dialect, so the folder and its file counts start
// afresh every time.
class Dateien : public DialektTest {
 protected:
  testutil::TempDir uploads;
  std::string dir() { return uploads.file(""); }
  // Counts regular files in all levels below the subfolder. A missing folder gives 0, since the
  // iterator would throw on it and an upload refused early may never have created it.
  size_t dateienIn(const std::string& art) {
    size_t n = 0;
    fs::path p = fs::path(dir()) / art;
    if (!fs::exists(p)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) ++n;
    return n;
  }
};

// Starts with the PDF signature, because uploads are checked by content as well as by extension.
const std::string kPDF = "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// A PNG signature of the given size: the signature bytes, then padding.
std::string png(size_t groesse) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  // The size counts decoded bytes, not the longer base64 text. That lets the tests below hit the
  // limit exactly: 1048576 bytes pass, 1048577 are refused.
  s.resize(groesse, 'x');
  return "data:image/png;base64," + base64Encode(s);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Dateien, ::testing::Values("sqlite", "mariadb"));

TEST_P(Dateien, DokumenteHochladenZuordnenLoeschen) {
  int64_t p = projekt(*repo, "Halle"), q = projekt(*repo, "Andere");
  // The empty title makes the document take its file name as title.
  int64_t id = repo->UploadDocument(dir(), p, "", "Aufmass.PDF", 0, kPDF);
  ProjectDocument d = repo->GetDocument(id);
  EXPECT_EQ(d.Title, "Aufmass.PDF");
  EXPECT_EQ(d.FileName, "Aufmass.PDF");
  EXPECT_EQ(d.TypKlasse(), "pdf");
  // The stored name gets the extension in lower case, so "Aufmass.PDF" ends in ".pdf" on disk
  // while FileName keeps its spelling.
  EXPECT_EQ(d.FilePath.substr(d.FilePath.size() - 4), ".pdf");
  struct stat st {};
  ASSERT_EQ(::stat(uploadpath::Resolve(dir(), d.FilePath).c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. 0640 leaves others without access.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Refused for a forbidden extension, a missing one, and twice for content that does not match
  // the extension.
  struct Fall {
    std::string name, inhalt;
  } abgelehnt[] = {{"plan.svg", "<svg/>"}, {"ohne", kPDF}, {"falsch.pdf", "<html><script>x</script>"},
                   {"bild.png", kPDF}};
  for (const auto& f : abgelehnt)
    EXPECT_EQ(fehlerVon([&] { repo->UploadDocument(dir(), p, "", f.name, 0, f.inhalt); }), "Dateityp nicht erlaubt.")
        << f.name;
  EXPECT_EQ(dateienIn("projects"), 1u);

  int64_t notiz = repo->AddNoteID(p, 0, "  Kabel   verlegt " + std::string(90, 'x'));
  int64_t fremd = repo->AddNoteID(q, 0, "fremd");
  EXPECT_EQ(fehlerVon([&] { repo->DokumentZuordnen(p, id, "foo", notiz); }), "unbekannte Zuordnung \"foo\"");
  EXPECT_EQ(fehlerVon([&] { repo->DokumentZuordnen(p, id, "note", fremd); }), "Zuordnung gehört nicht zu diesem Projekt");
  repo->DokumentZuordnen(p, id, "note", notiz);
  auto l = repo->ListDocuments(p);
  ASSERT_EQ(l.size(), 1u);
  // Runs of blanks are collapsed and the text is cut to 40 characters: "Kabel verlegt " has 14,
  // then 25 times x, then the ellipsis.
  EXPECT_EQ(l[0].Herkunft.Titel, "Notiz: Kabel verlegt " + std::string(25, 'x') + "\u2026");
  // Skips the 7 bytes of "Notiz: ". Counting runes matters because the ellipsis takes three bytes
  // in UTF-8, so size() would give 42.
  EXPECT_EQ(kh::runeCount(l[0].Herkunft.Titel.substr(7)), 40u);
  EXPECT_EQ(l[0].Herkunft.Pfad(12), "/projects/12?tab=notes#notiz-" + std::to_string(notiz));
  auto k = Kategorien(l);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].Wert, "note");

  // the note goes with its file, and only after the commit
  repo->DeleteNote(notiz, dir());
  EXPECT_TRUE(repo->ListDocuments(p).empty());
  EXPECT_EQ(dateienIn("projects"), 0u);
}

TEST_P(Dateien, BelegEinesEintrags) {
  int64_t p = projekt(*repo, "Halle"), q = projekt(*repo, "Andere");
  int64_t e = eintrag(*repo, p, "expense", 1, 10), fremd = eintrag(*repo, q, "expense", 1, 10);
  // Without an extension the message still has its brackets, as "(.)".
  for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{
           {"x.xhtml", "xhtml"}, {"a.svgz", "svgz"}, {"ohne", ""}, {"plan.svg", "svg"}})
    EXPECT_EQ(fehlerVon([&] { repo->UploadEntryReceipt(dir(), e, p, name, "<html></html>"); }),
              "dieser Dateityp (." + ext + ") darf aus Sicherheitsgründen nicht hochgeladen werden");
  // an entry of another project: refused before anything is written
  std::string f = fehlerVon([&] { repo->UploadEntryReceipt(dir(), fremd, p, "q.pdf", kPDF); });
  EXPECT_EQ(f, "Eintrag nicht gefunden");
  EXPECT_EQ(dateienIn("projects"), 0u);

  repo->UploadEntryReceipt(dir(), e, p, "q1.pdf", kPDF);
  // The old path has to be read before the second upload, which makes the row point to the new
  // file.
  const std::string alt = repo->GetEntry(e).ReceiptPath.value_or("");
  repo->UploadEntryReceipt(dir(), e, p, "q2.pdf", kPDF);
  EXPECT_EQ(repo->GetEntry(e).ReceiptName.value_or(""), "q2.pdf");
  EXPECT_FALSE(fs::exists(uploadpath::Resolve(dir(), alt)));
  EXPECT_EQ(dateienIn("projects"), 1u);

  // deleting the project removes its files after the commit
  repo->UploadDocument(dir(), p, "Plan", "plan.pdf", 0, kPDF);
  // The replaced receipt q2.pdf and the plan make two.
  EXPECT_EQ(dateienIn("projects"), 2u);
  repo->Delete(p, dir());
  EXPECT_EQ(dateienIn("projects"), 0u);
}

TEST_P(Dateien, BerichteUndUnterschriften) {
  int64_t p = projekt(*repo, "Halle");
  BerichtEingabe in{"REGIE", "2026-03-14", "", "", "", "Estrich", "", ""};
  // A month without its leading zero, a day the calendar lacks, and a description of blanks alone
  // are each refused.
  for (auto [datum, arbeit, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2025-2-03", "x", "bitte ein gültiges Datum angeben"},
           {"2025-02-30", "x", "bitte ein gültiges Datum angeben"},
           {"2026-03-14", "  ", "bitte die ausgeführten Arbeiten beschreiben"}}) {
    BerichtEingabe x = in;
    x.Datum = datum;
    x.Arbeiten = arbeit;
    EXPECT_EQ(fehlerVon([&] { repo->BerichtSpeichern(p, 0, 0, x); }), text);
  }
  int64_t b = repo->BerichtSpeichern(p, 0, 0, in);
  // The input type "REGIE" is stored as "daily".
  EXPECT_EQ(repo->BerichtLaden(b).Typ, "daily");

  struct Fall {
    std::string url, text;
  } faelle[] = {
      {"data:image/jpeg;base64,/9j/", "bitte im Feld unterschreiben"},
      {"data:image/png;base64,", "die Unterschrift ist leer oder unlesbar"},
      {png(1048577), "die Unterschrift ist zu groß"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlerVon([&] { repo->BerichtUnterschreiben(dir(), b, "Bauherr", f.url); }), f.text);
  EXPECT_EQ(fehlerVon([&] { repo->BerichtUnterschreiben(dir(), b, "  ", png(200)); }),
            "bitte den Namen des Unterzeichners angeben");
  EXPECT_EQ(dateienIn("projects"), 0u);

  // two signatures at once: one file, one winner
  std::vector<std::string> fehler(2);
  // The error slots exist before the threads start and each thread writes just its own, so they
  // need no lock.
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i)
    t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->BerichtUnterschreiben(dir(), b, "Bauherr", png(1048576)); }); });
  for (auto& x : t) x.join();
  // An empty string stands for a call that did not throw, so one thread signed and the other was
  // turned away.
  EXPECT_EQ(std::count(fehler.begin(), fehler.end(), ""), 1);
  EXPECT_EQ(std::count(fehler.begin(), fehler.end(), "der Bericht ist bereits unterschrieben"), 1);
  EXPECT_EQ(dateienIn("projects/unterschriften"), 1u);
  Bericht s = repo->BerichtLaden(b);
  EXPECT_TRUE(s.Unterschrieben());
  EXPECT_TRUE(fs::exists(uploadpath::Resolve(dir(), s.UnterschriftPf)));
  EXPECT_EQ(fehlerVon([&] { repo->BerichtSpeichern(p, b, 0, in); }),
            "der Bericht ist unterschrieben und kann nicht mehr geändert werden");
  EXPECT_EQ(fehlerVon([&] { repo->BerichtLoeschen(dir(), b); }), "unterschriebene Berichte bleiben als Nachweis erhalten");

  // an unsigned report goes with its photos
  int64_t c = repo->BerichtSpeichern(p, 0, 0, in);
  int64_t foto = repo->UploadDocument(dir(), p, "", "Foto.JPEG", 0, std::string("\xFF\xD8\xFF\xE0", 4) + "jpegdaten");
  repo->DokumentZuordnen(p, foto, "report", c);
  EXPECT_EQ(repo->BerichtLaden(c).Fotos.size(), 1u);
  repo->BerichtLoeschen(dir(), c);
  EXPECT_EQ(dateienIn("projects"), 1u);  // the signature remains
  EXPECT_TRUE(repo->ListDocuments(p).empty());
}

TEST_P(Dateien, Abnahmen) {
  int64_t p = projekt(*repo, "Halle");
  const Project pr = repo->Get(p);
  EXPECT_EQ(fehlerVon([&] { repo->AbnahmeSpeichern(pr, 0, "29.02.2024", "full", "", "", "", 5); }),
            "bitte das Datum der Abnahme angeben");
  // Years and months are applied to the acceptance date, and days that do not exist roll over.
  // 2024-02-29 plus 5 years gives 2029-03-01; the reminder, three months less, is 2028-11-29. From
  // 2024-05-31 the reminder would be 31 February 2029 and becomes 2029-03-03. The type must match
  // exactly, so "Partial" is stored as "full". Years of 0 or 31 fall back to 5, while 30 is kept.
  struct Fall {
    std::string datum, art;
    int64_t jahre;
    std::string ende, erinnerung, typ;
    int64_t gespeichert;
  } faelle[] = {
      {"2024-02-29", "partial", 5, "2029-03-01", "2028-11-29", "partial", 5},
      {"2024-05-31", "Partial", 5, "2029-05-31", "2029-03-03", "full", 5},
      {"2024-05-31", "full", 0, "2029-05-31", "2029-03-03", "full", 5},
      {"2024-05-31", "full", 31, "2029-05-31", "2029-03-03", "full", 5},
      {"2024-05-31", "full", 30, "2054-05-31", "2054-03-03", "full", 30},
  };
  for (const auto& f : faelle) {
    int64_t id = repo->AbnahmeSpeichern(pr, 0, f.datum, f.art, "", "", "", f.jahre);
    Abnahme a = repo->AbnahmeLaden(id);
    EXPECT_EQ(a.Gewaehrleistung, f.ende) << f.datum;
    EXPECT_EQ(a.Art, f.typ);
    EXPECT_EQ(a.Jahre, f.gespeichert);
    ASSERT_TRUE(a.TaskID);
    // Saving a protocol also creates a task that carries the end of the warranty as due date and
    // has no assignee.
    auto t = db.queryRow("SELECT `reminder_date`, `due_date`, `assigned_to` FROM `tasks` WHERE `id` = ?", {*a.TaskID});
    EXPECT_EQ(normalizeProjectDate(t.at(0)), f.erinnerung) << f.datum;
    EXPECT_EQ(normalizeProjectDate(t.at(1)), f.ende);
    EXPECT_TRUE(t.at(2).isNull());
  }
  auto l = repo->Abnahmen(p);
  // Stops the test here on a wrong count, as the steps below index into the list.
  ASSERT_EQ(l.size(), 5u);
  // deleting an unsigned protocol keeps a completed task
  db.exec("UPDATE `tasks` SET `status` = 'completed' WHERE `id` = ?", {*l[0].TaskID});
  repo->AbnahmeLoeschen(dir(), l[0].ID);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tasks` WHERE `id` = ?", {*l[0].TaskID}), 1);
  repo->AbnahmeLoeschen(dir(), l[1].ID);
  // A task that is not completed goes together with its protocol.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tasks` WHERE `id` = ?", {*l[1].TaskID}), 0);
  repo->AbnahmeUnterschreiben(dir(), l[2].ID, "Bauherr", png(300));
  EXPECT_EQ(fehlerVon([&] { repo->AbnahmeUnterschreiben(dir(), l[2].ID, "Bauherr", png(300)); }),
            "das Protokoll ist bereits unterschrieben");
  EXPECT_EQ(fehlerVon([&] { repo->AbnahmeLoeschen(dir(), l[2].ID); }),
            "unterschriebene Abnahmeprotokolle bleiben als Nachweis erhalten");
  // The refused second signing left no second file.
  EXPECT_EQ(dateienIn("projects/unterschriften"), 1u);
}
