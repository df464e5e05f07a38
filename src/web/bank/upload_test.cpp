/*
 * Checks the statement upload from the form post to the stored rows, against a test server with
 * its own database. The first two tests call the URL and format helpers directly; most later ones
 * post a file through a logged-in browser and judge the redirect: its query carries the message
 * under "success", "warning" or "error" and, for a parked upload, the token under "pending". Row
 * counts and files on disk then show whether the message told the truth. Uploads within one test
 * share the database, so expected counts build on earlier uploads unless the test clears the
 * tables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/uhr.h"
#include "web/bank/bank_testbasis.h"
#include "web/bank/upload.h"
#include "web/server.h"
#include "ziplimit/testzip.h"

namespace kh::web::banktest {
namespace {

// The fixture gives each of the two accounts one of these IBANs; a statement written for the other
// one is what triggers parking.
const std::string kHausIban = "DE89370400440532013000";
const std::string kZweitIban = "DE02500105170137075030";

// Posts one file as a multipart form. The extra fields travel beside it, so a case can leave out
// "return_to" or send an account id that is not a number.
Antwort hochladen(Browser& b, const std::vector<std::pair<std::string, std::string>>& felder, const std::string& name,
                  const std::string& inhalt) {
  return mehrteilig(b, "/finance/bank-import/upload", felder, "import_file", name, inhalt);
}

// Takes the first value of the key from the redirect's query. A missing key and an empty value
// both give "", so a test that needs a value to be present must compare with its text or check
// that it is not empty.
std::string abfrageWert(const std::string& url, const std::string& key) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  for (const auto& [k, v] : httpd::parseQuery(url.substr(q + 1)))
    if (k == key) return v.empty() ? "" : v.front();
  return "";
}

TEST(BankUpload, AdresseUndRueckweg) {
  // Without a query in the URL the separator is "?", and blanks become "+".
  EXPECT_EQ(appendQuery("/finance/bank-import", "success", "3 Transaktionen importiert."),
            "/finance/bank-import?success=3+Transaktionen+importiert.");
  // The URL has a query already, so "&" follows. The "&" inside the value must become %26, or the
  // message would end at "a" and "b" would turn into a parameter of its own.
  EXPECT_EQ(appendQuery("/betriebe/payments?ptab=bank_import", "error", "a&b"),
            "/betriebe/payments?ptab=bank_import&error=a%26b");
  EXPECT_EQ(appendQuery("/x", "error", ""), "/x");
  // Only the first target is kept, with its blanks trimmed. Browsers read "//host" and "/\host" as
  // another host, so a leading slash alone does not make a target local.
  struct Fall {
    const char *ziel, *ergebnis;
  } faelle[] = {{" /betriebe/payments?ptab=bank_import ", "/betriebe/payments?ptab=bank_import"},
                {"https://evil.example/", "/finance/bank-import"},
                {"//evil.example/x", "/finance/bank-import"},
                {"/\\evil.example", "/finance/bank-import"},
                {"javascript:alert(1)", "/finance/bank-import"},
                {"", "/finance/bank-import"}};
  for (const auto& f : faelle) EXPECT_EQ(safeBankImportReturnTo(f.ziel), f.ergebnis) << f.ziel;
}

TEST(BankUpload, FormatErkennung) {
  // A statement without entries is enough, as the format is recognised from the frame of the
  // document and not from its lines.
  const std::string camt = camtDokument(kHausIban, "");
  // The :25: field holds bank code and account number, 37040044 and 0532013000, the same digits
  // that follow "DE89" in kHausIban.
  const std::string mt940 = ":20:STARTUMS\r\n:25:37040044/0532013000\r\n:61:2601150115C12,50NTRFNONREF\r\n";
  const std::string csv = "Buchung ;Valuta;Sender / Empfänger\n";
  // Recognised content beats the given format: camt content given as "mt940" is still "camt053".
  // The given value counts in two cases, to tell camt052 from camt053 and for content that is not
  // recognised, where "mt940" is the last resort. A byte order mark in front of the XML must not
  // hide it.
  struct Fall {
    std::string inhalt, gegeben, format;
  } faelle[] = {{camt, "", "camt053"},           {camt, "camt052", "camt052"},   {camt, "mt940", "camt053"},
                {"\xEF\xBB\xBF" + camt, "", "camt053"}, {mt940, "", "mt940"},  {mt940, "consors_csv", "mt940"},
                {csv, "", "consors_csv"},         {csv, "camt053", "consors_csv"}, {"irgendwas", "", "mt940"},
                {"irgendwas", "camt052", "camt052"}};
  for (const auto& f : faelle)
    EXPECT_EQ(bankImportFormatErkennen(f.inhalt, f.gegeben), f.format) << f.inhalt.substr(0, 20) << " / " << f.gegeben;
  EXPECT_EQ(bankImportDateiIBAN(camt, "camt053"), kHausIban);
  // This CSV yields no IBAN, so there is nothing to compare with the chosen account.
  EXPECT_EQ(bankImportDateiIBAN(csv, "consors_csv"), "");
  // The content is valid camt here, so it is the unknown format name alone that makes the call
  // throw.
  EXPECT_THROW(bankImportDateiLesen(camt, "pdf"), Error);
}

// The bank fixture with two accounts of different IBANs. A file for one can thus be uploaded to
// the other, and the matching account exists for the confirmation.
struct Hochladen : Bank {
  int64_t haus = 0, zweit = 0;
  Hochladen() {
    haus = bankkonto("Hausbank", kHausIban, "1201");
    zweit = bankkonto("Zweitbank", kZweitIban, "1202");
  }
  // A statement of two lines, 119.00 in and 45.50 out, naming the given IBAN as its account. The
  // markup in the payer's name and the umlaut in the purpose have to pass through the import as
  // plain text.
  std::string datei(const std::string& eigene) const {
    return camtDokument(eigene, camtEintrag(119.0, "2026-03-02", "Kunde <img src=x onerror=alert(1)>", "RE-1001") +
                                    camtEintrag(-45.5, "2026-03-03", "Stadtwerke", "Abschlag März"));
  }
  // The lines do not carry the account themselves; it stands on the import they belong to, hence
  // the join. Lines without an import are not counted here.
  int64_t zeilen(int64_t konto) const {
    return zahl("SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                "WHERE i.`bank_account_id` = ?",
                {konto});
  }
  // Asks the server's own store for its folder, so the tests look where the upload handler writes.
  std::string ordner() const { return bankImportParkplatz(*srv).Ordner(); }
};

TEST(BankUpload, PasstDieIbanWirdSofortEingelesen) {
  Hochladen u;
  // The return target brings a query of its own; the message has to be added to it without losing
  // "tab".
  auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}, {"return_to", "/finance/bank-import?tab=outgoing"}},
                     "auszug.xml", u.datei(kHausIban));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(abfrageWert(a.ziel(), "success"), "2 Transaktionen importiert.");
  EXPECT_EQ(abfrageWert(a.ziel(), "tab"), "outgoing");
  EXPECT_EQ(u.zeilen(u.haus), 2);
  // One audit entry for the upload, not one per line.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'bank_import'"), 1);
  // The same file again stores nothing and says why.
  a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "auszug.xml", u.datei(kHausIban));
  EXPECT_EQ(abfrageWert(a.ziel(), "success"),
            "0 Transaktionen importiert. 2 Position(en) lagen bereits als offener Vorschlag vor und wurden übersprungen.");
  // A repeat that stores no line leaves neither an empty import nor a second audit entry behind.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'bank_import'"), 1);
  // A file with one of them twice: the second is stored, and said to be a
  // possible duplicate.
  const std::string zweimal = camtEintrag(-45.5, "2026-03-03", "Stadtwerke", "Abschlag März");
  // The line is stored once from the first upload. Of the two copies in this file, one is matched
  // with that stored line and skipped; the other has no partner left and is stored with the mark.
  a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "doppelt.xml",
                camtDokument(kHausIban, zweimal + zweimal));
  EXPECT_EQ(abfrageWert(a.ziel(), "success"),
            "1 Transaktionen importiert. Davon 1 als mögliche Doppelbuchung markiert – bitte im Importlauf prüfen. 1 "
            "Position(en) lagen bereits als offener Vorschlag vor und wurden übersprungen.");
  // Two lines from the first upload plus the one marked here.
  EXPECT_EQ(u.zeilen(u.haus), 3);
}

// Each case fails for a reason of its own: no file, an account id that is not a number, an id
// without an account, and content without any lines. The reason has to reach the user by redirect,
// not as an error status.
TEST(BankUpload, Fehlerfaelle) {
  Hochladen u;
  struct Fall {
    std::string konto, name, inhalt, ziel, fehler;
  } faelle[] = {
      {std::to_string(u.haus), "", "", "https://evil.example/", "Bitte eine Datei auswählen."},
      {"abc", "a.xml", u.datei(kHausIban), "", "Bitte ein Bankkonto auswählen."},
      {"999", "a.xml", u.datei(kHausIban), "", "Das ausgewählte Bankkonto wurde nicht gefunden."},
      {std::to_string(u.haus), "bild.png", "<html><script>alert(1)</script></html>", "",
       "Es wurden keine Umsätze in der Datei erkannt. Bitte prüfen Sie, ob die Datei ein gültiger CAMT.052/053-, "
       "MT940- oder Consors/BNP-CSV-Export ist (bzw. ein ZIP-Archiv solcher Dateien)."},
  };
  for (const auto& f : faelle) {
    auto a = hochladen(u.chef, {{"bank_account_id", f.konto}, {"return_to", f.ziel}}, f.name, f.inhalt);
    ASSERT_EQ(a.status, 303) << f.fehler;
    // The first case asks to return to a foreign address and the others give none; both end on the
    // default page.
    EXPECT_TRUE(a.ziel().starts_with("/finance/bank-import?")) << a.ziel();
    EXPECT_EQ(abfrageWert(a.ziel(), "error"), f.fehler);
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 0);
  // Without the CSRF token nothing happens.
  EXPECT_EQ(u.chef.post("/finance/bank-import/upload", "bank_account_id=1").status, 403);
}

// What the page says when files cannot be taken as they are, and the files
// of one archive compared with each other.
TEST(BankUpload, GruendeHinweiseUndArchiv) {
  Hochladen u;
  const std::string ein = camtEintrag(10, "2026-03-02", "Kunde A", "RE-1") + camtEintrag(-4, "2026-03-03", "Strom", "Abschlag");
  const std::string voll = camtDokument(kHausIban, ein);
  // Adds a second statement with another account to the same document. Its first statement fits
  // the chosen account, so the case shows that one foreign account refuses the whole file.
  std::string zweiKonten = voll;
  zweiKonten.insert(zweiKonten.find("</BkToCstmrStmt>"),
                    "<Stmt><Acct><Id><IBAN>" + kZweitIban + "</IBAN></Id></Acct>" +
                        camtEintrag(7, "2026-03-04", "Kunde B", "RE-2") + "</Stmt>");
  // Adds an opening balance of 100.00 and a closing one of 200.00. The lines sum to 10 - 4 = 6,
  // which leads to 106.00 and not 200.00; this gives a warning, but the lines are stored.
  std::string luecke = voll;
  luecke.insert(luecke.find("<Ntry>"),
                "<Bal><Tp><CdOrPrtry><Cd>PRCD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">100.00</Amt><CdtDbtInd>CRDT"
                "</CdtDbtInd></Bal><Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">200.00</Amt>"
                "<CdtDbtInd>CRDT</CdtDbtInd></Bal>");
  struct Fall {
    // "art" is the query key under which the message must arrive, "text" a part of that message.
    std::string name, inhalt, art, text;
    // Lines of the account after the case, counted over the cases so far, since nothing is cleared
    // between them. The first two store none, so the 2 are those of luecke.xml.
    int64_t zeilen;
  } faelle[] = {
      {"kurz.xml", voll.substr(0, voll.size() / 2), "error",
       "Die Datei konnte nicht gelesen werden: „kurz.xml“: camt.053-XML konnte nicht gelesen werden: Zeile 1", 0},
      {"zwei.xml", zweiKonten, "error", "Nicht zum gewählten Bankkonto (" + kHausIban + ") passen: " + kZweitIban, 0},
      {"luecke.xml", luecke, "warning", "Anfangssaldo 100,00 € und Umsätze 6,00 € ergeben nicht den Schlusssaldo 200,00 €",
       2},
  };
  for (const auto& f : faelle) {
    auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, f.name, f.inhalt);
    ASSERT_EQ(a.status, 303) << f.name;
    EXPECT_TRUE(enthaelt(abfrageWert(a.ziel(), f.art), f.text)) << f.name << ": " << a.ziel();
    EXPECT_EQ(u.zeilen(u.haus), f.zeilen) << f.name;
  }
  // Two statements of one archive overlapping in a line: stored once, in
  // one run, as when they are uploaded one after the other.
  const std::string zweiter = camtDokument(kHausIban, camtEintrag(-4, "2026-03-03", "Strom", "Abschlag") +
                                                          camtEintrag(12, "2026-03-05", "Kunde C", "RE-3"));
  // Both lines of maerz1.xml and the 4.00 debit in maerz2.xml are already stored from luecke.xml.
  // Only the 12.00 credit is new, which takes the count from 2 to 3.
  const std::string zip = ziplimit::testzip::bauen({{"maerz1.xml", voll}, {"maerz2.xml", zweiter}});
  auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "auszuege.zip", zip);
  ASSERT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(abfrageWert(a.ziel(), "success"), "1 Transaktionen importiert.")) << a.ziel();
  EXPECT_EQ(u.zeilen(u.haus), 3);

  // The files of an archive are read side by side: an unreadable one is
  // named, the others are stored, and their hints keep the archive's order.
  auto mitSalden = [](std::string doc, const char* anfang, const char* schluss) {
    // The balances are put before the first entry. The document must have one, as insert throws
    // when the search finds nothing.
    doc.insert(doc.find("<Ntry>"), std::string("<Bal><Tp><CdOrPrtry><Cd>PRCD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">") +
                                       anfang + "</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal><Bal><Tp><CdOrPrtry><Cd>CLBD</Cd>"
                                       "</CdOrPrtry></Tp><Amt Ccy=\"EUR\">" + schluss +
                                       "</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>");
    return doc;
  };
  // 100 + 20 - 5 = 115, not 200, so this file brings a balance hint of its own.
  const std::string erst = mitSalden(camtDokument(kHausIban, camtEintrag(20, "2026-03-06", "Kunde D", "RE-4") +
                                                                camtEintrag(-5, "2026-03-07", "Gas", "Abschlag Gas")),
                                     "100.00", "200.00");
  // 10 + 9 = 19, not 50. The amounts differ from those of the first file, so the two hints can be
  // told apart in the message.
  const std::string dritt =
      mitSalden(camtDokument(kHausIban, camtEintrag(9, "2026-03-08", "Kunde E", "RE-5")), "10.00", "50.00");
  // The unreadable file stands between the two good ones, so it must neither stop the one after it
  // nor disturb the order of the hints.
  a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "drei.zip",
                ziplimit::testzip::bauen({{"erst.xml", erst}, {"kurz.xml", voll.substr(0, voll.size() / 2)},
                                          {"dritt.xml", dritt}}));
  ASSERT_EQ(a.status, 303);
  // Lines were stored, but a file was left out, so the whole message arrives as a warning,
  // including the count of stored lines.
  const std::string text = abfrageWert(a.ziel(), "warning");
  EXPECT_TRUE(enthaelt(text, "3 Transaktionen importiert.")) << a.location();
  EXPECT_TRUE(enthaelt(text, "Nicht gelesen: „kurz.xml“: camt.053-XML konnte nicht gelesen werden: Zeile 1")) << text;
  const size_t h1 = text.find("Anfangssaldo 100,00 € und Umsätze 15,00 € ergeben nicht den Schlusssaldo 200,00 €");
  const size_t h3 = text.find("Anfangssaldo 10,00 € und Umsätze 9,00 € ergeben nicht den Schlusssaldo 50,00 €");
  // Both must be found before they are compared: npos is the largest size_t, so a missing second
  // hint would pass as "later".
  ASSERT_NE(h1, std::string::npos) << text;
  ASSERT_NE(h3, std::string::npos) << text;
  EXPECT_LT(h1, h3) << text;
  // The 3 from before, two from erst.xml and one from dritt.xml.
  EXPECT_EQ(u.zeilen(u.haus), 6);
}

// Large statements are stored while they are read: what the upload refuses
// or answers otherwise is found late, after parts of the file went to the
// database, and still nothing of the file becomes visible or stays behind.
TEST(BankUpload, SpaetErkanntNachTeilenNichtsSichtbar) {
  Hochladen u;
  std::string eintraege;
  // Amounts run from 1 to 4500 and names and references differ, so no line looks like a duplicate
  // of another. The day is i % 28 + 1 with a leading zero below 10: i = 8 gives "09", i = 9 gives
  // "10".
  for (int i = 0; i < 4500; ++i)
    eintraege += camtEintrag(1 + i, "2026-04-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1),
                             "Kunde " + std::to_string(i), "RE-" + std::to_string(i));
  const std::string gross = camtDokument(kHausIban, eintraege);
  // The second account follows after all 4500 entries, so it comes to light only at the end of the
  // file.
  std::string zweiKonten = gross;
  zweiKonten.insert(zweiKonten.find("</BkToCstmrStmt>"), "<Stmt><Acct><Id><IBAN>" + kZweitIban + "</IBAN></Id></Acct>" +
                                                             camtEintrag(7, "2026-04-30", "Kunde Z", "RE-Z") + "</Stmt>");
  // Only the last entry changes its currency. It is i = 4499: amount 4500, and 4499 % 28 = 19
  // gives day 20, just what the expected message names. The replacement has the same nine
  // characters.
  std::string fremd = gross;
  fremd.replace(fremd.rfind("Ccy=\"EUR\""), 9, "Ccy=\"USD\"");
  const std::string klein = u.datei(kHausIban);
  // In the archive case the large file is cut 2000 bytes before its end, so it breaks off late,
  // while the small one beside it must still bring its two lines.
  struct Fall {
    std::string name, inhalt, art, text;
    int64_t zeilen;
  } faelle[] = {
      {"zwei.xml", zweiKonten, "error", "Nicht zum gewählten Bankkonto (" + kHausIban + ") passen: " + kZweitIban, 0},
      {"fremd.xml", fremd, "error", "Zeile 4500 (2026-04-20, 4500.00 USD) ist nicht in Euro gebucht", 0},
      {"andere.xml", camtDokument(kZweitIban, eintraege), "warning", "Die IBAN in der Datei weicht vom gewählten Bankkonto ab",
       0},
      {"kurz.zip", ziplimit::testzip::bauen({{"kurz.xml", gross.substr(0, gross.size() - 2000)}, {"klein.xml", klein}}),
       "warning", "2 Transaktionen importiert. Nicht gelesen: „kurz.xml“: camt.053-XML konnte nicht gelesen werden", 2},
  };
  for (const auto& f : faelle) {
    auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, f.name, f.inhalt);
    ASSERT_EQ(a.status, 303) << f.name;
    EXPECT_TRUE(enthaelt(abfrageWert(a.ziel(), f.art), f.text)) << f.name << ": " << a.ziel();
    EXPECT_EQ(u.zeilen(u.haus), f.zeilen) << f.name;
    // Counted without the join, so lines left behind without an import would show up as well.
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_transactions`"), f.zeilen) << f.name;
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_laeufe`"), 0) << f.name;
    // Clears what the archive case stored; otherwise its two lines would be counted in the upload
    // of the whole file below. Lines go before the imports they refer to.
    u.db.exec("DELETE FROM `bank_import_transactions`");
    u.db.exec("DELETE FROM `bank_imports`");
  }
  // The whole file, stored while it is read, in one run.
  auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "gross.xml", gross);
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(abfrageWert(a.ziel(), "success"), "4500 Transaktionen importiert.") << a.ziel();
  EXPECT_EQ(u.zeilen(u.haus), 4500);
  // The finished import no longer carries a "lauf_id", and its own count agrees with the lines
  // stored.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports` WHERE `lauf_id` IS NULL AND `transaction_count` = 4500"), 1);
}

TEST(BankUpload, AbweichendeIbanWirdGeparktUndAufsPassendeKontoBestaetigt) {
  Hochladen u;
  auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}}, "zweit.xml", u.datei(kZweitIban));
  ASSERT_EQ(a.status, 303);
  // The redirect hands the token to the page; the later confirm and cancel posts send it back as
  // "pending_token".
  const std::string token = abfrageWert(a.ziel(), "pending");
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(abfrageWert(a.ziel(), "warning"),
            "Der Import wurde noch nicht durchgeführt: Die IBAN in der Datei weicht vom gewählten Bankkonto ab. Bitte "
            "bestätigen oder abbrechen.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 0);
  // The park lies in a private folder below the data directory.
  struct stat st {};
  ASSERT_EQ(::stat(u.ordner().c_str(), &st), 0);
  // The mask drops the file type bits from the mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(u.ordner().starts_with(u.srv->UploadsDir));
  ASSERT_EQ(::stat((u.ordner() + "/" + token + ".dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Lesen leaves the park in place, so looking at it here does not use up the confirmation further
  // down.
  const auto p = bankImportParkplatz(*u.srv).Lesen(token, u.zahl("SELECT `id` FROM `users` WHERE `username` = 'chef'"));
  EXPECT_EQ(p.PassendesKontoID, u.zweit);
  EXPECT_EQ(p.ImportedIBAN, kZweitIban);

  // Another user can neither confirm nor cancel it, and does not use it up.
  auto fremd = angemeldet(u, "kollege");
  // Both actions are tried with a valid token, so the refusal can only come from the user. That
  // the park survives is proved by the owner's confirmation below.
  for (const char* aktion : {"confirm_pending", "cancel_pending"}) {
    auto b = fremd.postForm("/finance/bank-import/upload", formular({{"pending_token", token}, {aktion, "1"}}));
    EXPECT_EQ(b.status, 303);
    EXPECT_FALSE(abfrageWert(b.ziel(), "error").empty()) << aktion;
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 0);

  // With "use_matching_account" the lines go to the account found by the file's IBAN, not to the
  // one chosen at the upload.
  a = u.chef.postForm("/finance/bank-import/upload",
                      formular({{"pending_token", token}, {"confirm_pending", "1"}, {"use_matching_account", "1"}}));
  ASSERT_EQ(a.status, 303);
  // The text is compared whole: the note on a remaining IBAN deviation must be absent, as file and
  // account now agree.
  EXPECT_EQ(abfrageWert(a.ziel(), "success"), "2 Transaktionen importiert.");
  EXPECT_EQ(u.zeilen(u.zweit), 2);
  EXPECT_EQ(u.zeilen(u.haus), 0);
  // The park is used up: a second confirmation finds nothing.
  a = u.chef.postForm("/finance/bank-import/upload", formular({{"pending_token", token}, {"confirm_pending", "1"}}));
  EXPECT_EQ(abfrageWert(a.ziel(), "error"),
            "Die zwischengespeicherte Importdatei wurde nicht mehr gefunden. Bitte erneut hochladen.");
  EXPECT_FALSE(std::filesystem::exists(u.ordner() + "/" + token + ".dat"));
}

TEST(BankUpload, BestaetigenAufsGewaehlteKontoUndAbbrechen) {
  Hochladen u;
  auto a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.haus)}, {"return_to", "/finance/bank-import?tab=incoming"}},
                     "zweit.xml", u.datei(kZweitIban));
  std::string token = abfrageWert(a.ziel(), "pending");
  // The confirmation sends neither account nor return target; both come from the park. That is why
  // the lines reach the first account and the "tab" of the upload is back in the redirect.
  a = u.chef.postForm("/finance/bank-import/upload", formular({{"pending_token", token}, {"confirm_pending", "1"}}));
  EXPECT_EQ(abfrageWert(a.ziel(), "success"),
            "2 Transaktionen importiert. Hinweis: Die bestätigte IBAN-Abweichung bleibt bestehen.");
  EXPECT_EQ(abfrageWert(a.ziel(), "tab"), "incoming");
  EXPECT_EQ(u.zeilen(u.haus), 2);

  a = hochladen(u.chef, {{"bank_account_id", std::to_string(u.zweit)}}, "haus.xml", u.datei(kHausIban));
  token = abfrageWert(a.ziel(), "pending");
  // Stops here without a token, as the cancel and the file checks below would say nothing.
  ASSERT_FALSE(token.empty());
  a = u.chef.postForm("/finance/bank-import/upload", formular({{"pending_token", token}, {"cancel_pending", "1"}}));
  EXPECT_EQ(abfrageWert(a.ziel(), "success"), "Der Import wurde abgebrochen. Es wurden keine Daten übernommen.");
  // A park consists of two files under the same token, and cancelling has to remove both.
  EXPECT_FALSE(std::filesystem::exists(u.ordner() + "/" + token + ".dat"));
  EXPECT_FALSE(std::filesystem::exists(u.ordner() + "/" + token + ".json"));
  // The token becomes part of a file name, so a value with path parts is refused as not found.
  a = u.chef.postForm("/finance/bank-import/upload", formular({{"pending_token", "../../etc/passwd"}, {"cancel_pending", "1"}}));
  EXPECT_EQ(abfrageWert(a.ziel(), "error"), "Der zwischengespeicherte Import wurde nicht gefunden.");
}

TEST(BankUpload, ParkLaeuftNach24StundenAbUndWirdWeggeraeumt) {
  Hochladen u;
  const int64_t chef = u.zahl("SELECT `id` FROM `users` WHERE `username` = 'chef'");
  const auto park = bankImportParkplatz(*u.srv);
  // Fixes the clock before the park is saved, so CreatedAt comes from it and the limit can be hit
  // to the second.
  uhr::FesteZeit zeit("2026-03-01 10:00:00");
  pendingBankImport p;
  p.UserID = chef;
  p.BankAccountID = u.haus;
  const std::string token = park.Speichern("roh", p);
  // The limit is measured from CreatedAt, which Speichern has filled in, and the boundary itself
  // still belongs to the valid time.
  zeit.setzen(p.CreatedAt + std::chrono::hours(24));
  EXPECT_EQ(park.Lesen(token, chef).BankAccountID, u.haus);  // exactly 24 hours: still valid
  zeit.setzen(p.CreatedAt + std::chrono::hours(24) + std::chrono::seconds(1));
  EXPECT_THROW(park.Lesen(token, chef), Refused);
  pendingBankImport q;
  q.UserID = chef;
  park.Speichern("neu", q);  // saving tidies the folder
  EXPECT_FALSE(std::filesystem::exists(park.Ordner() + "/" + token + ".json"));
  EXPECT_FALSE(std::filesystem::exists(park.Ordner() + "/" + token + ".dat"));
  // Tidying removes by age: the park just saved stays.
  EXPECT_TRUE(std::filesystem::exists(park.Ordner() + "/" + q.Token + ".dat"));
}

// The one bank account a statement can go to is chosen already, on every
// page that asks for it; with two, the main bank account of the business
// worked on (else the one marked as the default), and without either the
// user chooses.
TEST(BankUpload, EinzigesBankkontoVorgewaehlt) {
  // Uses the plain fixture, since the test has to begin with a single account.
  Bank u;
  int64_t haus = u.bankkonto("Hausbank", kHausIban, "1201");
  // Each page with the id of its account choice; the search for the option starts from there.
  const std::pair<const char*, const char*> seiten[] = {
      {"/finance/bank-import/upload", "id=\"bi-konto\""}, {"/finance/bank-import", "id=\"bi-konto\""},
      {"/finance/bank-reconcile", "id=\"ab-konto\""}};
  // The option of the Hausbank in the page's account choice.
  auto option = [&](const char* seite, const char* wahl) {
    const auto a = u.chef.get(seite);
    EXPECT_EQ(a.status, 200) << seite;
    const size_t w = a.body.find(wahl);
    // Both fallback texts contain "keine", which a check below looks for. Without that, a missing
    // option would pass as one that is merely not selected.
    if (w == std::string::npos) return std::string("keine Auswahl");
    const size_t p = a.body.find("<option value=\"" + std::to_string(haus) + "\"", w);
    if (p == std::string::npos) return std::string("keine Option");
    // Cuts out the opening tag up to its ">", so a "selected" in a later option is not taken for
    // this one's.
    return a.body.substr(p, a.body.find('>', p) - p);
  };
  for (const auto& [seite, wahl] : seiten) EXPECT_NE(option(seite, wahl).find(" selected"), std::string::npos) << seite;
  const int64_t zweit = u.bankkonto("Zweitbank", kZweitIban, "1202");
  // neither a main bank account of the business nor one marked as the default
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = NULL");
  u.db.exec("UPDATE `bank_accounts` SET `is_default` = 0");
  for (const auto& [seite, wahl] : seiten) {
    const std::string o = option(seite, wahl);
    EXPECT_EQ(o.find(" selected"), std::string::npos) << seite << ": " << o;
    EXPECT_EQ(o.find("keine"), std::string::npos) << seite << ": " << o;
  }
  // the business worked on banks with the second
  const int64_t erster = u.zahl("SELECT MIN(`id`) FROM `betriebe` WHERE `is_active` = 1");
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {zweit, erster});
  // The first account is no longer preselected, although it was the only one at the start.
  for (const auto& [seite, wahl] : seiten) EXPECT_EQ(option(seite, wahl).find(" selected"), std::string::npos) << seite;
  // The lambda holds "haus" by reference, so from here on it looks for the option of the second
  // account.
  haus = zweit;
  for (const auto& [seite, wahl] : seiten) EXPECT_NE(option(seite, wahl).find(" selected"), std::string::npos) << seite;
}

}  // namespace
}  // namespace kh::web::banktest
