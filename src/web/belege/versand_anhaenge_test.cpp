/*
 * Checks the attachment rules at two levels: by calling the mail functions directly with files of
 * chosen sizes, and by sending forms to the pages as a browser would. Both tests start from a
 * fresh test base and its server. The steps inside a test build on each other, since later ones
 * count or reuse the rules stored by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "betriebe/ausgabe/versandanhaenge.h"
#include "web/belege/belegmail_testbasis.h"
#include "web/belege/versand_anhaenge.h"

namespace kh::web {
namespace {

using testbasis::einFlash;
using belegmailtest::Multipart;
using belegmailtest::multipartSenden;

// Stores a rule straight through the repository, without form, token or rights. The file consists
// of groesse times 'x', so a test can aim at the size limit by number. Id 0 makes a new rule,
// whose id is returned.
int64_t versandRegel(testbasis::BelegBasis& u, const std::string& name, int64_t betrieb, int64_t sortierung,
                     const std::string& datei, size_t groesse, const std::string& text = "") {
  betriebe::VersandAnhangEingabe in;
  in.BetriebID = betrieb;
  in.Name = name;
  in.Belegarten = {"invoice"};
  in.Aktiv = true;
  in.Sortierung = sortierung;
  in.Mailtext = text;
  std::istringstream q(std::string(groesse, 'x'));
  return u.srv->VersandAnhaenge->Speichern(0, datei, &q, 0, in);
}

TEST(VersandAnhaenge, AnfuegenInnerhalbDerGrenze) {
  testbasis::BelegBasis u;
  int64_t id = u.beleg("invoice", "RE-1", true);
  // Order 1 puts the big file first, so the test shows that skipping it does not end the loop. The
  // blanks around its text would have to be trimmed if it were attached.
  versandRegel(u, "Groß", u.a, 1, "gross.txt", 4 * 1024 * 1024, "  Unser Prospekt.  ");
  // Business 0 makes this a rule for all businesses, which has to match next to the one bound to
  // u.a.
  versandRegel(u, "Klein", 0, 2, "klein.txt", 1024 * 1024, "Gutschein anbei.");
  auto d = u.laden(id);
  auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());

  // The same document and customer give two rules for "zugferd" just below, so the empty result
  // here is due to the format alone.
  EXPECT_TRUE(versandAnhaengePassend(*u.srv, &d, &k, "xrechnung_cii").empty());
  auto regeln = versandAnhaengePassend(*u.srv, &d, &k, "zugferd");
  ASSERT_EQ(regeln.size(), 2u);

  // 12 MiB already: the 4 MiB file is left out, the 1 MiB file still fits.
  versandAnhangsPaket paket;
  std::vector<mail::Attachment> vorher = {{"rechnung.pdf", std::string(12 * 1024 * 1024, 'p')}};
  auto liste = versandAnhaengeAnfuegen(*u.srv, regeln, nullptr, vorher, paket);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[1].Name, "klein.txt");
  EXPECT_EQ(paket.Hinweise, std::vector<std::string>{"gross.txt weggelassen (15-MB-Grenze)"});
  // The text of the big file must be missing: a text goes along only with its file.
  EXPECT_EQ(paket.Texte, std::vector<std::string>{"Gutschein anbei."});
  // Only the end is trimmed. The blank after "--" inside the signature has to survive, because it
  // belongs to the usual signature separator.
  EXPECT_EQ(paket.mitTexten("Gruß\n-- \nHolzwurm \n\n"), "Gruß\n-- \nHolzwurm\n\nGutschein anbei.");

  // Only the chosen rules; an unreadable file becomes a hint.
  versandAnhangsPaket p2;
  std::set<int64_t> gewaehlt = {regeln[0].ID};
  // Deletes the file but keeps the rule, which is how a lost file looks to the mail path.
  std::filesystem::remove(u.srv->VersandAnhaenge->Pfad(regeln[0]));
  // Starts without attachments, so 4 MiB would fit and only the missing file can cause the hint.
  // The second rule is not chosen and leaves no trace.
  auto l2 = versandAnhaengeAnfuegen(*u.srv, regeln, &gewaehlt, {}, p2);
  EXPECT_TRUE(l2.empty());
  EXPECT_EQ(p2.Hinweise, std::vector<std::string>{"gross.txt fehlt"});

  // A self-billing credit note never gets automatic attachments.
  int64_t gs = u.beleg("self_billing", "GS-1", true);
  auto g = u.laden(gs);
  // The format "pdf" is not refused up front, so the empty result comes from the document's kind.
  EXPECT_TRUE(versandAnhaengePassend(*u.srv, &g, &k, "pdf").empty());
}

// Follows one rule for all businesses from creation through editor, download and switching to
// deletion, with refused requests in between that must leave it unchanged.
TEST(VersandAnhaenge, SeitenUndRechte) {
  testbasis::BelegBasis u;
  auto neu = multipartSenden(u.chef, "/betriebe/versand-anhaenge/save",
                             Multipart()
                                 .feld("name", "Frühjahrsaktion")
                                 .feld("belegarten[]", "invoice")
                                 .feld("geltung", "alle")
                                 .feld("aktiv", "1")
                                 .datei("datei", "aktion.pdf", "%PDF-1.7\n%%EOF\n"));
  EXPECT_EQ(neu.status, 303);
  EXPECT_EQ(einFlash(u.chef), "success: Versand-Anhang „Frühjahrsaktion“ gespeichert.");
  // Asks for business u.a although the rule was saved for all: the list of one business includes
  // such rules.
  auto regeln = u.srv->VersandAnhaenge->Liste(u.a);
  ASSERT_EQ(regeln.size(), 1u);
  const std::string rid = std::to_string(regeln[0].ID);
  auto seite = u.chef.get("/betriebe/versand-anhaenge?edit=" + rid);
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_NE(seite.body.find("Frühjahrsaktion"), std::string::npos);
  EXPECT_NE(seite.body.find("alle Betriebe"), std::string::npos);
  auto datei = u.chef.get("/betriebe/versand-anhaenge/" + rid + "/datei");
  EXPECT_EQ(datei.status, 200);
  // A result of 0 from rfind with start 0 means that the header begins with this text.
  EXPECT_EQ(datei.header.get("Content-Disposition").rfind("attachment;", 0), 0u);

  // Without a new file the repository's refusal comes back as a sentence.
  multipartSenden(u.chef, "/betriebe/versand-anhaenge/save", Multipart().feld("name", "Ohne Datei").feld("belegarten[]", "offer"));
  EXPECT_EQ(einFlash(u.chef), "error: Bitte eine Datei hochladen.");
  // An order that is no whole number is refused with its label, nothing stored.
  for (const char* sortierung : {"abc", "2,5"}) {
    multipartSenden(u.chef, "/betriebe/versand-anhaenge/save",
                    Multipart().feld("name", "Sortiert").feld("belegarten[]", "invoice").feld("aktiv", "1")
                        .feld("sortierung", sortierung).datei("datei", "s.pdf", "%PDF-1.7\n%%EOF\n"));
    EXPECT_TRUE(einFlash(u.chef).starts_with(std::string("error: „Sortierung“: «") + sortierung + "»")) << sortierung;
    // Still just the first rule, which also shows that the attempt without a file stored nothing.
    EXPECT_EQ(u.srv->VersandAnhaenge->Liste(u.a).size(), 1u);
  }

  // A user restricted to one business may neither make nor switch a global rule.
  u.benutzer("nur_a", R"({"*":true})");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) SELECT `id`, ? FROM `users` WHERE `username` = 'nur_a'",
            {u.a});
  belegmailtest::Browser b{u};
  b.anmelden("nur_a");
  // Names the business the user may access, so the 403 is about the scope "alle" and not about the
  // active business.
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  auto global = multipartSenden(b, "/betriebe/versand-anhaenge/save",
                                Multipart().feld("name", "X").feld("belegarten[]", "invoice").feld("geltung", "alle").datei(
                                    "datei", "x.pdf", "%PDF-1.7\n"));
  EXPECT_EQ(global.status, 403);
  EXPECT_EQ(b.postForm("/betriebe/versand-anhaenge/" + rid + "/toggle").status, 403);
  // Read from the repository, to see that the refused switch really changed nothing.
  EXPECT_TRUE(u.srv->VersandAnhaenge->Regel(regeln[0].ID).Aktiv);

  EXPECT_EQ(u.chef.postForm("/betriebe/versand-anhaenge/" + rid + "/toggle").status, 303);
  // The word "ausgeschaltet" confirms once more that the rule was still on before this switch.
  EXPECT_EQ(einFlash(u.chef), "success: „Frühjahrsaktion“ ausgeschaltet.");
  EXPECT_EQ(u.chef.postForm("/betriebe/versand-anhaenge/" + rid + "/delete").status, 303);
  EXPECT_EQ(einFlash(u.chef), "success: „Frühjahrsaktion“ gelöscht. Das Versandprotokoll bleibt erhalten.");
  EXPECT_TRUE(u.srv->VersandAnhaenge->Liste(u.a).empty());
}

}  // namespace
}  // namespace kh::web
