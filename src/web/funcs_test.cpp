// The template function set, called through the real template engine.
#include "web/funcs.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "contacts/contact.h"
#include "feiertage/feiertage.h"
#include "i18n/i18n.h"
#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/lagerentnahme.h"

namespace kh::web {

// Data of the test pages: nullable columns as the repositories read them.
struct Testdaten {
  // Has no value and plays the NULL column: money shows it as 0,00 €, date and paketdienstName
  // give empty text, and taskSearchKey and matchInfo leave it out.
  std::optional<std::string> Leer;
  // The blanks at both ends and the umlaut matter to the expected texts. taskSearchKey joins "
  // Titel ", one blank and this value, so four blanks stand between "titel" and "ärger" once the
  // outer ends are trimmed, while matchInfo prints the value with its blanks.
  std::optional<std::string> Text = "  ÄRGER ";
  std::optional<double> Betrag = 2.0;
  std::optional<double> KeinBetrag;
  std::optional<std::string> IBAN = "DE1";
  std::optional<std::string> Name;
  // Holds a value, but one of blanks only. matchInfo has to skip it just as it skips the missing
  // Name, which leaves "IBAN: DE1" alone.
  std::optional<std::string> Zweck = "  ";
  // Despite the blank at the end the carrier functions must still recognise DHL, so their lookup
  // cannot work on the raw text.
  std::optional<std::string> Carrier = "DHL ";
  std::vector<std::string> Liste = {"a", "b"};
  std::vector<int64_t> Ids = {1, 3};
  // Seven entries lie above the limit of top5 and the three of Drei below it, so both the cut and
  // the short list that passes whole are covered.
  std::vector<int64_t> Sieben = {1, 2, 3, 4, 5, 6, 7};
  std::vector<int64_t> Drei = {1, 2, 3};
  // Ninety minutes come out as "1 Std., 30 Min.". dauerLesbar also takes bare integers, which
  // count as nanoseconds: 300000000000 is five minutes.
  std::chrono::nanoseconds Dauer = std::chrono::minutes(90);
};
// Boost.Describe knows only the members named here. A column added to the struct has to be added
// to this list too before reflection can find it.
BOOST_DESCRIBE_STRUCT(Testdaten, (),
                      (Leer, Text, Betrag, KeinBetrag, IBAN, Name, Zweck, Carrier, Liste, Ids, Sieben, Drei, Dauer))

namespace {

// Builds the function map on the first call and hands the same one to every render. The pointer is
// to a const map, so no test can change the set another test sees.
std::shared_ptr<const tmpl::FuncMap> funcs() {
  static const auto fm = [] {
    auto m = std::make_shared<tmpl::FuncMap>();
    registerFuncs(*m, nullptr);
    return m;
  }();
  return fm;
}

// Runs one template text through the whole engine: parse it as "t.html", build a set with that one
// entry, execute it. The builder is given up by the move, so each call needs its own. Errors of
// parsing and of execution both leave as exceptions, which pruefe and fehlerVon turn into results.
std::string render(const std::string& text, const tmpl::Value& data = tmpl::Value()) {
  tmpl::Builder b(funcs());
  b.parse("t.html", text);
  return std::move(b).build({"t.html"}).execute("t.html", data);
}

// One line of a test table. The expected text is a std::string because some tables compute it at
// run time, while the template is a bare pointer that must outlive the table, as a literal does.
struct Fall {
  const char* tpl;
  std::string want;
};

// Renders each case on its own against the same data. A case that differs or throws is recorded as
// a failure and the loop goes on, so one run shows all the broken lines of a table.
void pruefe(const std::vector<Fall>& faelle, const tmpl::Value& data = tmpl::Value()) {
  for (const auto& f : faelle) {
    // The cases share one EXPECT line, so the template text in the trace is what tells them apart
    // in the output.
    SCOPED_TRACE(f.tpl);
    try {
      EXPECT_EQ(render(f.tpl, data), f.want);
    } catch (const std::exception& e) {
      // Without this catch an exception would end the whole test and hide the cases after it.
      ADD_FAILURE() << "Fehler: " << e.what();
    }
  }
}

// Gives the message of the exception a template causes, or "" when it renders normally. Tests
// therefore compare with "" to ask whether a call failed at all, and search the text when the
// wording counts.
std::string fehlerVon(const std::string& tpl, const tmpl::Value& data = tmpl::Value()) {
  try {
    render(tpl, data);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Funcs, IntegerArithmetic) {
  // Edges pinned here: mod2 is true for numbers divisible by two, so it is the opposite of isOdd,
  // also below zero. seq includes both ends and is empty when the start lies above the end. kbSize
  // rounds up and gives at least 1, so 1025 bytes are 2 and both 0 and -5000 are 1.
  pruefe({
      {"{{add 2 3}}", "5"},
      {"{{sub2 2 5}}", "-3"},
      {"{{addOne 4}}", "5"},
      {"{{subOne 4}}", "3"},
      {"{{sub1 0}}", "-1"},
      {"{{isOdd -3}} {{mod2 -3}}", "true false"},
      {"{{isOdd 4}} {{mod2 3}} {{mod2 4}}", "false true false"},
      {"{{int 7}}{{int64 8}}{{int64Of 9}}", "789"},
      {"{{range seq 3 1}}x{{end}}", ""},
      {"{{range seq 2 2}}[{{.}}]{{end}}", "[2]"},
      {"{{range seq -1 1}}{{.}},{{end}}", "-1,0,1,"},
      {"{{range backupTeile 3}}{{.}}{{end}}", "123"},
      {"{{len (backupTeile 0)}}", "0"},
      {"{{maxTeilrechnungen}}", "10"},
      {"{{kbSize 0}} {{kbSize 1024}} {{kbSize 1025}} {{kbSize -5000}}", "1 1 2 1"},
  });
}

TEST(Funcs, FloatArithmetic) {
  // A divisor of zero gives 0 instead of an error or infinity. shareOf drops the sign of its first
  // argument but keeps that of the second: -5 of 20 is 25, 5 of -20 is -25. mietePct is held
  // between 0 and 100, so 300 of 200 is 100. bruttoPreis rounds to cents, 0.125 to 0.13. Whole
  // results print without decimals.
  pruefe({
      {"{{mul 1.5 2}}", "3"},
      {"{{div 3 2}} {{div 1 0}}", "1.5 0"},
      {"{{sub 1 0.25}} {{addf 0.5 0.25}} {{addFloat 1 2}}", "0.75 0.75 3"},
      {"{{absFloat -2.5}} {{pctOf 0.25}}", "2.5 25"},
      {"{{shareOf -5 20}} {{shareOf 5 0}} {{shareOf 5 -20}}", "25 0 -25"},
      {"{{divFloat 3 2.0}}", "1.5"},
      {"{{mietePct 50 200}} {{mietePct 300 200}} {{mietePct 5 0}} {{mietePct -5 10}}", "25 100 0 0"},
      {"{{bruttoPreis 10 19}} {{bruttoPreis 0.125 0}}", "11.9 0.13"},
      {"{{kb 2048}}", "2"},
  });
}

TEST(Funcs, GermanFormatting) {
  Testdaten d;
  // money takes numbers, numeric text with comma or point, and NULL columns, which count as 0. A
  // tiny negative amount must not show as minus zero. Dates that cannot be read, are empty or are
  // NULL give empty text, not an error. datetime drops the seconds without rounding: 14:30:59
  // stays 14:30. betriebeMoney trims and capitalises the currency, and takes an empty one as euro.
  pruefe(
      {
          {"{{money 1234.5}}", "1.234,50 €"},
          {"{{money -0.001}}", "0,00 €"},
          {"{{money \"1234,5\"}} {{money \"12.5\"}}", "1.234,50 € 12,50 €"},
          {"{{money .Betrag}} {{money .KeinBetrag}} {{money .Leer}}", "2,00 € 0,00 € 0,00 €"},
          {"{{money0 1234.4}}", "1.234 €"},
          {"{{num 1234.567 1}}", "1.234,6"},
          {"{{qty 1234}} {{qty 1234.5}}", "1234 1.234,5"},
          {"{{pct 19}}", "19,00 %"},
          {"{{inputNum 1234.5 2}} {{inputNumDE 1234.5 2}}", "1234.50 1234,50"},
          {"{{inputQtyDE 2.5}} {{inputQtyDE 3}} {{pctDE 7.5}}", "2,5 3 7,5"},
          {"{{date \"2026-03-05\"}}", "05.03.2026"},
          {"{{datetime \"2026-03-05 14:30:59\"}}", "05.03.2026 14:30"},
          {"{{datetimeSec \"2026-03-05T14:30:59\"}}", "05.03.2026 14:30:59"},
          {"[{{date \"kein Datum\"}}][{{date .Leer}}][{{date \"\"}}]", "[][][]"},
          {"{{moneyCur 12.5 \"USD\"}}", "12,50 USD"},
          {"{{betriebeMoney 5 \"usd\"}}|{{betriebeMoney 5 \"\"}}|{{betriebeMoney 5 \" eur \"}}",
           "5,00 USD|5,00 €|5,00 €"},
      },
      tmpl::refValue(d));
}

// The functions round differently, and the values sit on those borders. mbText cuts downwards, so
// 1048575 bytes are still 1023 KB, and never shows less than 1 KB here. dauerKurz rounds to whole
// seconds from one second up: 1.5 s becomes 2 s and 1.4 s becomes 1 s. 173100000000000 nanoseconds
// are 173100 seconds, two days of 86400 plus 300, hence "2 Tage, 0 Std., 5 Min.".
TEST(Funcs, SizesDurationsAndDates) {
  Testdaten d;
  // hoursDE shows zero and negative hours as a dash. 10.004 loses its decimals while 2.996 keeps
  // them as "3,00 h", so the choice of form is not the same on both sides of a whole number.
  // weekdayNameDE rejects 30 February as well as the German notation, and dayMonthDE wants
  // two-digit months and days. pad2 drops the fraction of 3.7 and passes text through as it is.
  pruefe(
      {
          {"{{hoursDE 0}}|{{hoursDE -1}}|{{hoursDE 2}}|{{hoursDE 2.5}}", "–|–|2 h|2,50 h"},
          {"{{hoursDE 1.25}}|{{hoursDE 2.996}}|{{hoursDE 10.004}}", "1,25 h|3,00 h|10 h"},
          {"{{mbText 0}}|{{mbText 2047}}|{{mbText 1048575}}", "1 KB|1 KB|1023 KB"},
          {"{{mbText 1048576}}|{{mbText 1572864}}|{{mbText 209715200}}", "1 MB|1,5 MB|200 MB"},
          {"{{kib 0}}|{{kib 2048}}", "unbekannt|2 KiB"},
          {"[{{groesseLesbar 0}}]|{{groesseLesbar 512}}|{{groesseLesbar 1536}}|{{groesseLesbar 1073741824}}",
           "[]|512 Bytes|1,5 KB|1,0 GB"},
          {"{{dauerLesbar .Dauer}}", "1 Std., 30 Min."},
          {"[{{dauerLesbar 0}}]|{{dauerLesbar 300000000000}}", "[]|5 Min."},
          {"{{dauerLesbar 86400000000000}}|{{dauerLesbar 173100000000000}}", "1 Tag, 0 Std., 0 Min.|2 Tage, 0 Std., 5 Min."},
          {"{{dauerKurz 250000000}}|{{dauerKurz 1500000000}}|{{dauerKurz 1400000000}}|{{dauerKurz 0}}",
           "250 ms|2 s|1 s|0 ms"},
          {"{{weekdayNameDE \"2026-03-05\"}}|{{weekdayNameDE \"2026-03-08\"}}", "Donnerstag|Sonntag"},
          {"[{{weekdayNameDE \"2026-02-30\"}}][{{weekdayNameDE \"05.03.2026\"}}]", "[][]"},
          {"{{dayMonthDE \"2026-03-05\"}}|[{{dayMonthDE \"2026-3-5\"}}]", "5.3.|[]"},
          {"{{pad2 5}}|{{pad2 12}}|{{pad2 -5}}|{{pad2 3.7}}|{{pad2 \"a\"}}", "05|12|-5|03|a"},
          {"{{pctWidth 45.5}}|{{pctWidth 150}}|{{pctWidth -3}}", "45.5|100.0|0.0"},
      },
      tmpl::refValue(d));
}

// Umlauts stand in many inputs because lengths and first letters are counted in characters:
// "Äpfel" cut to 2 is "Äp", which is three bytes. An implementation that counted bytes would pass
// the plain ASCII cases and fail these.
TEST(Funcs, TextFunctions) {
  Testdaten d;
  // Two expectations look like slips but are exact: ibanGroups ends with a blank even after a
  // short last group, and matchInfo keeps the blanks inside a value while leaving out empty ones.
  // The path cases carry doubled and closing slashes, and the file "ordner.alt\datei" has its dot
  // in the folder, which must not count as an extension.
  pruefe(
      {
          {"{{upper \"äöü straße\"}}", "ÄÖÜ STRAßE"},
          {"[{{trimSpace \"  a b \\n\"}}]", "[a b]"},
          {"{{hasPrefix \"Beleg\" \"Be\"}} {{hasSuffix \"beleg.pdf\" \".pdf\"}} {{contains \"abc\" \"d\"}}",
           "true true false"},
          {"{{join .Liste \", \"}}", "a, b"},
          {"{{truncate \"Äpfel\" 2}}|{{truncate \"abc\" 5}}|[{{truncate \"abc\" 0}}]", "Äp|abc|[]"},
          {"{{kuerzen \"Hallo, Welt\" 7}}|{{kuerzen \"  kurz \" 10}}|{{kuerzen \"abcdef\" 1}}",
           "Hallo…|kurz|abcdef"},
          {"{{kuerzen \"ab – cd\" 4}}", "ab…"},
          {"{{ucfirst \"äpfel\"}}|[{{ucfirst \"\"}}]|{{slice1 \"\"}}|{{slice1 \"öko\"}}", "Äpfel|[]|A|Ö"},
          // a message's first plain word, never a file name or a code
          {"{{satzanfang \"dieses Angebot\"}}|{{satzanfang \"über alles\"}}|{{satzanfang \"notiz.txt: nur PDF\"}}|"
           "{{satzanfang \"Schon groß\"}}|{{satzanfang \"DE89 falsch\"}}|{{satzanfang \"allein\"}}",
           "Dieses Angebot|Über alles|notiz.txt: nur PDF|Schon groß|DE89 falsch|allein"},
          {"{{fileExtUpper \"beleg.pdf\"}}|{{fileExtUpper \"archiv.tar.gz\"}}|[{{fileExtUpper \"datei.\"}}]|[{{fileExtUpper "
           "\"datei\"}}]",
           "PDF|GZ|[]|[]"},
          {"{{maskIBAN \"DE12 3456 7890\"}}|{{maskIBAN \"DE12 34\"}}", "DE12…7890|DE1234"},
          {"{{sepaGrund \" am04 \"}}|{{sepaGrund \"XY99\"}}|{{sepaGrund \"\"}}", "AM04 – Deckung unzureichend|XY99|"},
          {"[{{ibanGroups \"DE12345678901234567890\"}}]", "[DE12 3456 7890 1234 5678 90 ]"},
          {"[{{taskSearchKey \"  Titel \" .Text}}]|[{{taskSearchKey \"Titel\" .Leer}}]", "[titel    ärger]|[titel]"},
          {"{{unitShort \" HUR \"}}|{{unitShort \"KMT\"}}|{{unitShort \"C62\"}}|{{unitShort \"DAY\"}}|{{unitShort "
           "\"LS\"}}|{{unitShort \"XPP\"}}|{{unitShort \" ABC \"}}|[{{unitShort \"\"}}]",
           "Std.|km|Stk.|Tag(e)|pauschal|Stück (lose)|ABC|[]"},
          {"[{{matchInfo .IBAN .Name .Zweck}}]", "[IBAN: DE1]"},
          {"[{{matchInfo .Text .IBAN .Leer}}]", "[IBAN:   ÄRGER  · Name: DE1]"},
          {"[{{matchInfo .Leer .Leer .Leer}}]", "[]"},
          {"{{routeOf \"/\"}}|{{routeOf \"/betriebe/invoices\"}}|{{routeOf \"//kunden//\"}}", "dashboard|betriebe|kunden"},
          {"{{actionOf \"/betriebe/invoices/12/edit\"}}|{{actionOf \"/betriebe\"}}|{{actionOf \"/betriebe/\"}}",
           "invoices-12-edit|index|index"},
          {"{{isBetriebOwnEditPath \"/betriebe/12/edit\"}} {{isBetriebOwnEditPath \"betriebe/12/edit/\"}}", "true true"},
          {"{{isBetriebOwnEditPath \"/betriebe/1a/edit\"}} {{isBetriebOwnEditPath \"/betriebe//edit\"}} "
           "{{isBetriebOwnEditPath \"/betriebe/12/edit/x\"}} {{isBetriebOwnEditPath \"/kunden/12/edit\"}}",
           "false false false false"},
          {"{{dateiSymbol \"ordner.alt\\\\datei\"}}|{{dateiSymbol \"scan.JPG\"}}|{{dateiSymbol \"a/b.XLSX\"}}",
           "bi-file-earmark|bi-file-earmark-image|bi-file-earmark-spreadsheet"},
          {"{{dateiSymbol \"x.pdf\"}}|{{dateiSymbol \"x.xml\"}}|{{dateiSymbol \"x.zip\"}}|{{dateiSymbol "
           "\"x.docx\"}}|{{dateiSymbol \"x\"}}|{{dateiSymbol \"x.exe\"}}",
           "bi-file-earmark-pdf|bi-file-earmark-code|bi-file-earmark-zip|bi-file-earmark-text|bi-file-earmark|bi-file-"
           "earmark"},
          {"{{range backupDestinations \" a, ,b ,\"}}({{.}}){{end}}", "(a)(b)"},
      },
      tmpl::refValue(d));
}

TEST(Funcs, ListsAndMaps) {
  Testdaten d;
  // A key given twice to dict keeps its last value. top5 leaves anything that is not a list alone,
  // so "x" comes back as "x".
  pruefe(
      {
          {"{{$d := dict \"a\" 1 \"b\" \"x\"}}{{$d.a}}{{$d.b}}", "1x"},
          {"{{(dict \"a\" 1 \"a\" 2).a}}", "2"},
          {"{{len (dict)}}", "0"},
          {"{{inList .Liste \"b\"}} {{inList .Liste \"c\"}}", "true false"},
          {"{{containsID .Ids 3}} {{containsInt .Ids 4}} {{enthaeltTag .Ids 1}}", "true false true"},
          {"{{len (top5 .Sieben)}} {{range top5 .Sieben}}{{.}}{{end}}", "5 12345"},
          {"{{len (top5 .Drei)}} {{top5 \"x\"}}", "3 x"},
      },
      tmpl::refValue(d));
  // dict takes keys and values in turn, so an odd count or a key that is no string is an error of
  // the template. The search looks for the message inside the text, so words the engine may put
  // around it do not matter.
  EXPECT_NE(fehlerVon("{{dict \"a\" 1 \"b\"}}").find("dict: ungerade Anzahl Argumente"), std::string::npos);
  EXPECT_NE(fehlerVon("{{dict 1 2}}").find("dict: Schlüssel muss ein String sein"), std::string::npos);
  // Negative lengths and counts have to fail, whereas 0 is valid for both truncate and
  // backupTeile. Only the fact of failing is checked here, not the wording.
  EXPECT_NE(fehlerVon("{{truncate \"abc\" -1}}"), "");
  EXPECT_NE(fehlerVon("{{backupTeile -1}}"), "");
  EXPECT_NE(fehlerVon("{{add \"a\" 1}}"), "") << "wrong argument kinds fail the call";

  // The IDs 4 and 9 differ from the positions 0 and 1, so a search that compared the index instead
  // of the ID would not pass. The list is declared before the map that hands it to the template
  // and so outlives it.
  std::vector<betriebe::KundenLieferanschriftEintrag> la(2);
  la[0].ID = 4;
  la[1].ID = 9;
  tmpl::Map m;
  m["LA"] = tmpl::refValue(la);
  // .Nichts is no key of the map. laInListe has to answer false for the missing list, since a page
  // may not fail because nothing was loaded.
  pruefe({{"{{laInListe .LA 9}} {{laInListe .LA 5}} {{laInListe .Nichts 5}}", "true false false"}}, tmpl::Value(m));
}

TEST(Funcs, StatusLabels) {
  Testdaten d;
  // What an unknown code gives differs by function: most labels return the code itself, classes
  // fall back to a neutral one, pruefvermerkLabel and aaguidLabel give empty text. paketdienstName
  // returns an unknown carrier in lower case, "Foo" as "foo". anzahlungsStand starts counting at
  // half a cent: 0.005 of 100 is "teilbezahlt", 0.004 still "offen".
  pruefe(
      {
          {"{{projectStatusLabel \"paused\"}}|{{projectStatusLabel \"completed\"}}|{{projectStatusLabel \"x\"}}",
           "Pausiert|Abgeschlossen|x"},
          {"{{subStatusLabel \"gekuendigt\"}}|{{subStatusClass \"offen\"}}|{{subStatusClass \"x\"}}",
           "Gekündigt|warning|secondary"},
          {"{{importStatusLabel \"error\"}}|{{importBadgeClass \"update\"}}|{{importBadgeClass \"unchanged\"}}",
           "übersprungen (Fehler)|bg-primary|bg-secondary"},
          {"{{billingPeriodLabel \"half_year\"}}|{{billingPeriodLabel \"halfyear\"}}|{{billingPeriodLabel \"x\"}}",
           "halbjährlich|halbjährlich|x"},
          {"{{listPaymentLabel \"sumup\"}}|{{listPaymentLabel \"bank_transfer\"}}|{{listPaymentLabel \"x\"}}",
           "SumUp|Überweisung|x"},
          {"{{paketdienstName \"Foo\"}}|{{paketdienstName \" Post \"}}|[{{paketdienstName .Leer}}]|{{paketdienstName "
           ".Carrier}}",
           "foo|Deutsche Post|[]|DHL"},
          {"{{paketdienstKlasse .Carrier}}|{{paketdienstKlasse \"fedex\"}}|{{paketdienstKlasse .Leer}}",
           "versand-dhl|text-success|text-success"},
          {"{{carrierLabel \"\"}}|{{carrierLabel \"other\"}}|{{carrierLabel \"dhl\"}}|{{carrierLabel \"DHL\"}}",
           "Sonstige|Sonstige|DHL|DHL"},
          {"{{bookingSourceProtected \"asset_depreciation\"}} {{bookingSourceProtected \"manual\"}}", "true false"},
          {"{{stufenName 1}}|{{stufenName 3}}|{{stufenName 4}}", "Zahlungserinnerung|3. (letzte) Mahnung|Mahnstufe 4"},
          {"{{anzahlungsStand (dict \"PaidAmount\" 100 \"TotalGross\" 100.0)}}|"
           "{{anzahlungsStand (dict \"PaidAmount\" 0.005 \"TotalGross\" 100.0)}}|"
           "{{anzahlungsStand (dict \"PaidAmount\" 0.004 \"TotalGross\" 100.0)}}",
           "bezahlt|teilbezahlt|offen"},
          {"{{stockMovementLabel \"shop_sync\"}}|{{stockMovementLabel \"xyz\"}}", "Shop-Abgleich|xyz"},
          {"{{aaguidLabel \"08987058cadc4b81b6e130de50dcbe96\"}}|[{{aaguidLabel \"00\"}}]", "Windows Hello|[]"},
          {"{{pruefvermerkLabel \"pruefen\"}}|[{{pruefvermerkLabel \"x\"}}]", "bitte prüfen|[]"},
      },
      tmpl::refValue(d));
}

// Forwarded functions give what their package gives (escaped for the page).
TEST(Funcs, ForwardedLabels) {
  // The expected text is built from the package's own list in its own order, so new statuses need
  // no change here. The comparison holds as long as keys and labels contain no characters the
  // engine escapes, because this side is not escaped.
  std::string opts;
  for (const auto& kv : i18n::Options("document.status")) opts += kv.Key + "=" + kv.Value + ";";
  // With an empty list both sides of the first case would be empty and agree without testing
  // anything, so the test stops here instead.
  ASSERT_FALSE(opts.empty());
  // The rate is foreign currency per euro: 125 USD at 1.25 are 100. Without a rate a foreign
  // amount gives 0 rather than the unconverted figure, and "eur" in lower case needs no rate.
  // eAnsicht is true for an XML path or for a ZUGFeRD PDF, and false for a plain PDF or a value
  // that is no record. An unknown encryption name shows as STARTTLS.
  pruefe({
      {"{{range options \"document.status\"}}{{.Key}}={{.Value}};{{end}}", opts},
      {"{{label \"document.status\" \"gibt_es_nicht\"}}", "Gibt es nicht"},
      {"{{badgeClass \"document.status\" \"gibt_es_nicht\"}}", "secondary"},
      {"{{t \"gibt_es_nicht\"}}", i18n::T("gibt_es_nicht")},
      {"{{auditAktion \"create\"}}", i18n::AuditAktion("create")},
      {"{{auditObjekt \"invoice\"}}", i18n::AuditObjekt("invoice")},
      {"{{afaMethode \"gibt_es_nicht\"}}", "gibt_es_nicht"},
      {"{{smtpVerschluesselung \"ssl\"}}|{{smtpVerschluesselung \"none\"}}|{{smtpVerschluesselung \"x\"}}",
       "SSL/TLS|keine Verschlüsselung|STARTTLS"},
      {"{{pop3Takt 0}}|{{pop3Takt 60}}|{{pop3Takt 1440}}", "aus|jede Stunde|einmal täglich"},
      {"{{smimeText \"valid\"}}|{{smimeText \"gibt_es_nicht\"}}", "Signatur gültig|"},
      {"{{incomingGrossEUR (dict \"TotalGross\" 125.0 \"Currency\" \"USD\" \"ExchangeRate\" 1.25)}}|"
       "{{incomingGrossEUR (dict \"TotalGross\" 125.0 \"Currency\" \"USD\")}}|"
       "{{incomingGrossEUR (dict \"TotalGross\" 50.5 \"Currency\" \"eur\")}}",
       "100|0|50.5"},
      {"{{eAnsicht (dict \"XMLPath\" \"uploads/r.xml\")}}|{{eAnsicht (dict \"SourceFormat\" \"zugferd\" "
       "\"PdfPath\" \"uploads/r.pdf\")}}|{{eAnsicht (dict \"SourceFormat\" \"pdf\" \"PdfPath\" \"r.pdf\")}}|"
       "{{eAnsicht \"text\"}}",
       "true|true|false|false"},
  });
}

TEST(Funcs, FixedOptionLists) {
  // These lists are fixed in content and in order, so a change to one has to be made here as well.
  // For holidays and salutations only the size and the first entry are checked, the entry against
  // the package itself. The count of 16 states is written out, while the number of salutations
  // follows its package.
  pruefe({
      {"{{range shopStatusFelder}}{{.Name}}={{.Label}};{{end}}",
       "status_on_paid=Status bei Zahlungseingang;status_on_shipped=Status bei Versand (mit Sendungsnummer);"},
      {"{{range fontSizesDefault}}{{.}} {{end}}", "8 9 10 11 12 14 16 18 20 24 28 "},
      {"{{range fontSizesFooter}}{{.}} {{end}}", "6 7 8 9 10 11 12 "},
      {"{{range steuersatzKnoepfe}}{{.}} {{end}}", "19 7 "},
      {"{{zmVersion}}", "#v1.1"},
      {"{{with euerVordruck}}{{.Jahr}} {{.Gewinn.Line}}/{{.Gewinn.Kennzahl}} {{.SummeAusgaben.Label}}{{end}}",
       "2026 93/290 Summe Betriebsausgaben"},
      {"{{len feiertagsLaender}} {{(index feiertagsLaender 0).Code}}",
       "16 " + feiertage::Bundeslaender()[0].Code},
      {"{{len kontaktAnreden}} {{(index kontaktAnreden 0).Wert}}",
       std::to_string(contacts::Anreden().size()) + " " + contacts::Anreden()[0].Wert},
      {"{{range backupZielArten}}{{.Wert}}={{.Label}};{{end}}",
       "ftps=FTP / FTPS;sftp=SFTP (SSH);smb=Netzwerkfreigabe (SMB);webdav=WebDAV;nextcloud=Nextcloud;lokal=Lokaler "
       "Ordner (Datenordner);"},
      {"{{range backupWochentage}}{{.Wert}}{{.Kurz}}{{.Lang}} {{end}}",
       "1MoMontag 2DiDienstag 3MiMittwoch 4DoDonnerstag 5FrFreitag 6SaSamstag 7SoSonntag "},
  });
}

// Covers what the two functions answer without a usable business: betriebShowRecipient says true
// for a missing value and for the number 3, and betriebPdfSize returns the default passed as its
// last argument.
TEST(Funcs, BusinessPredicates) {
  betriebe::Betrieb b;
  b.PdfShowRecipientAddress = false;
  // Zero stands for a size that was not set, so the left header gets the default 14, while the 9
  // and the 7 below win over theirs. The unknown place "oben" also ends at its default.
  b.PdfHeaderLeftSize = 0;
  b.PdfHeaderRightSize = 9;
  b.PdfFooterSize = 7;
  tmpl::Map m;
  m["B"] = tmpl::refValue(&b);
  tmpl::Value data(m);
  pruefe(
      {
          {"{{betriebShowRecipient .B}} {{betriebShowRecipient .Nichts}} {{betriebShowRecipient 3}}",
           "false true true"},
          {"{{betriebPdfSize .Nichts \"left\" 14}} {{betriebPdfSize .B \"left\" 14}}", "14 14"},
          {"{{betriebPdfSize .B \"right\" 14}} {{betriebPdfSize .B \"footer\" 8}} {{betriebPdfSize .B \"oben\" 8}}",
           "9 7 8"},
      },
      data);
}

// Functions with HTML results: only the markup they are meant to make passes
// unescaped, and outside text inside it is escaped.
TEST(Funcs, TrustedHTMLResults) {
  // sourceFormatBadge answers "<b>" with a dash and copies nothing of the input into the markup.
  // textFormatiert escapes the outside tags and adds only its own, here the paragraph and the
  // strong text. textKlar returns plain text with the stars removed, and the engine escapes it
  // exactly once.
  pruefe({
      {"{{sourceFormatBadge \"zugferd\"}}", "<span class=\"badge bg-info\">ZUGFeRD</span>"},
      {"{{sourceFormatBadge \"xrechnung_ubl\"}}", "<span class=\"badge bg-info\">XRechnung UBL</span>"},
      {"{{sourceFormatBadge \"manual\"}}", "<span class=\"badge bg-secondary\">manuell</span>"},
      {"{{sourceFormatBadge \"<b>\"}}", "<span class=\"badge bg-secondary\">—</span>"},
      {"{{textFormatiert \"<b>x</b> **y**\"}}", "<p class=\"mb-2\">&lt;b&gt;x&lt;/b&gt; <strong>y</strong></p>"},
      {"{{textKlar \"**<b>**\"}}", "&lt;b&gt;"},
  });
  // A plain text result is escaped by the engine; the same text from a
  // trusted function would not be.
  EXPECT_EQ(render("{{upper \"<b>\"}}"), "&lt;B&gt;");
}

TEST(Funcs, LagerFunktionen) {
  // Hides the Fall of the other tests inside this one, since the functions are called directly and
  // not through a template. A link appears only for a plain file name under
  // uploads/betriebe/stock/: the name with a blank, the path without "uploads/" and the one with
  // ".." stay as written. The link carries the bare file name, not the folder.
  struct Fall {
    std::string note, html;
  } faelle[] = {
      {"ohne <Beleg>", "ohne &lt;Beleg&gt;"},
      {"Inventur [Beleg: uploads/betriebe/stock/20261124_093015_a b.pdf]", "Inventur [Beleg: uploads/betriebe/stock/20261124_093015_a b.pdf]"},
      {"x [Beleg: uploads/betriebe/stock/1_a.pdf] & [Beleg: betriebe/stock/2.png]",
       "x <a href=\"/stock/receipt?file=1_a.pdf\" target=\"_blank\" rel=\"noopener\"><i class=\"bi bi-paperclip\"></i> "
       "Beleg</a> &amp; [Beleg: betriebe/stock/2.png]"},
      {"[Beleg: uploads/betriebe/stock/../x]", "[Beleg: uploads/betriebe/stock/../x]"},
  };
  for (const auto& f : faelle) EXPECT_EQ(stockReceiptLinkHTML(f.note), f.html) << f.note;
  // Credit notes open on the same page as invoices. An ID of 0 or a type without a page gives an
  // empty link, which callers have to expect.
  EXPECT_EQ(stockMovementLink("invoice", 5), "/betriebe/invoices/5");
  EXPECT_EQ(stockMovementLink("credit_note", 5), "/betriebe/invoices/5");
  EXPECT_EQ(stockMovementLink("delivery_note", 6), "/betriebe/delivery-notes/6");
  EXPECT_EQ(stockMovementLink("goods_receipt", 7), "/betriebe/goods-receipts/7");
  EXPECT_EQ(stockMovementLink("goods_receipt", 0), "");
  EXPECT_EQ(stockMovementLink("manual", 3), "");
}

TEST(Funcs, TheWholeSetIsRegistered) {
  const char* names[] = {
      "add", "sub2", "addOne", "subOne", "sub1", "isOdd", "mod2", "int", "int64", "int64Of", "seq", "backupTeile",
      "maxTeilrechnungen", "kbSize", "mul", "div", "sub", "addf", "addFloat", "absFloat", "pctOf", "shareOf",
      "divFloat", "mietePct", "bruttoPreis", "kb", "money", "money0", "num", "qty", "pct", "inputNum", "inputNumDE",
      "eingabezahl", "eingabebetrag", "inputQtyDE", "pctDE", "date", "datetime", "datetimeSec", "moneyCur", "betriebeMoney", "hoursDE", "mbText", "kib",
      "groesseLesbar", "dauerLesbar", "dauerKurz", "weekdayNameDE", "dayMonthDE", "pad2", "pctWidth", "upper",
      "trimSpace", "isDraftDocumentNumber", "hasPrefix", "hasSuffix", "contains", "join", "truncate", "kuerzen", "ucfirst", "satzanfang", "slice1",
      "spaltenlaenge", "fileExtUpper", "maskIBAN", "sepaGrund", "ibanGroups", "taskSearchKey", "unitShort", "matchInfo", "routeOf", "actionOf",
      "isBetriebOwnEditPath", "dateiSymbol", "backupDestinations", "dict", "inList", "containsID", "containsInt",
      "enthaeltTag", "top5", "laInListe", "projectStatusLabel", "subStatusLabel", "subStatusClass", "stufenName", "anzahlungsStand",
      "importStatusLabel", "importBadgeClass", "billingPeriodLabel", "listPaymentLabel", "paketdienstName",
      "paketdienstKlasse", "carrierLabel", "bookingSourceProtected", "label", "badgeClass", "options", "t",
      "auditAktion", "auditObjekt", "auditDetails", "afaMethode", "aaguidLabel", "pruefvermerkLabel",
      "stockMovementLabel", "shopStatusFelder", "fontSizesDefault", "fontSizesFooter", "steuersatzKnoepfe",
      "zmVersion", "euerVordruck", "kontaktAnreden", "feiertagsLaender", "backupZielArten", "backupWochentage",
      "betriebShowRecipient", "betriebPdfSize", "sourceFormatBadge", "statBarChart", "textFormatiert", "mitVerweisen", "einheitAnzeige", "einheitKurz", "einheitSuche", "textKlar", "artikelnummerLaenge", "smtpVerschluesselung", "pop3Takt", "smimeText",
      "incomingGrossEUR", "eAnsicht",
      "stockMovementLink", "stockReceiptLink", "stockTotals", "lagerJSON", "mieteMenge", "mieteEinheit", "mieteJe",
      "mieteStatus", "mieteAbrechnung", "mieteKaution"};
  // Every listed name must exist and the two sizes must match, which together prove that list and
  // map hold the same names. A function registered but not listed fails on the size, and so does a
  // name listed twice, because the map counts it once.
  auto fm = funcs();
  for (const char* n : names) EXPECT_TRUE(fm->count(n)) << n;
  EXPECT_EQ(fm->size(), std::size(names)) << "every registered name is listed here";
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

TEST(Funcs, Lagerentnahme) {
  betriebe::DocumentItem it;
  it.ID = 7;
  it.LagerGefuehrt = true;
  // A line without withdrawals must still give a valid JSON array, since the attribute text is
  // meant to be parsed.
  EXPECT_EQ(lagerentnahmeAttr(it), "[]");
  // The entry is filled by position, so a new or moved field of the struct shifts these values.
  // The checks show what they are: 1 returns as "lager", 3 as "platz" and the final 2 as the
  // quantity.
  it.Lagerentnahme.push_back({7, 1, "Halle", 3, "A-1", "", 2});
  auto eine = boost::json::parse(lagerentnahmeAttr(it)).as_array();
  // Fatal on purpose of the next lines: they read element 0, which must exist.
  ASSERT_EQ(eine.size(), 1u);
  EXPECT_EQ(eine[0].at("lager").as_int64(), 1);
  EXPECT_EQ(eine[0].at("platz").as_int64(), 3);
  EXPECT_EQ(eine[0].at("text").as_string(), "Halle · A-1");
  // A place of 0 means the stock has no place, so the text becomes "Halle (ohne Platz)" instead of
  // ending in a bare separator.
  it.Lagerentnahme.push_back({7, 1, "Halle", 0, "", "", 1.5});
  auto j = lagerentnahmeJSON(it);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].at("text").as_string(), "Halle · A-1");
  EXPECT_EQ(j[1].at("text").as_string(), "Halle (ohne Platz)");
  auto item = documentItemJSON(it);
  EXPECT_EQ(item.at("lager_moeglich"), true);
  // The entries are joined with "; " in the order they were added, each with its amount in German
  // form: 2 without decimals, 1.5 as "1,5".
  EXPECT_EQ(item.at("lager_text").as_string(), "Halle · A-1: 2; Halle (ohne Platz): 1,5");
  // the template function answers "[]" for anything but a document line
  EXPECT_EQ(render("{{lagerJSON .}}", tmpl::Value()), "[]");
  EXPECT_EQ(render("{{lagerJSON .}}", tmpl::toValue(std::string("x"))), "[]");
}

}  // namespace
}  // namespace kh::web
