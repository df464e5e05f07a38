// The handover and return protocol of a contract, read back by qpdf and
// poppler: a valid file of one A4 page for a short contract, the captions
// with umlauts, dashes, middle dots and the euro sign, the lines still out,
// the file names and the refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

// Runs a shell command and returns its output with stderr mixed in. Failures do not throw but show
// up in the text: "[popen]" if it could not be started, "[exit-fehler]" at the end after a
// non-zero exit status, which callers search for.
std::string befehl(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return "[popen]";
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  if (pclose(f) != 0) out += "[exit-fehler]";
  return out;
}

// Two lines of the same article are handed out and one comes back, so each protocol has to pick a
// different line. Needs qpdf and the poppler tools on the path.
TEST(MieteProtokoll, UebergabeUndRueckgabeAlsPDF) {
  testutil::SQLiteScratch s;
  const db::DB& db = s.db;
  pruefung::Install(db);
  // Fixes the clock for the whole test.
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `legal_name`, `tax_scheme`, `address_line1`, `postal_code`, "
          "`city`, `phone`) VALUES (2, 'v', 'Verleih', 'Geräteverleih Müller GmbH', 'standard', 'Hauptstraße 1', "
          "'12345', 'Köln', '0221 123')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `email`) VALUES (1, 'K-1', 'Bau Öztürk KG', "
          "'bau@example.org')");
  Repository r(db);
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Rüttelplatte";
  const int64_t stueck = r.ArtikelSpeichern(2, 0, a);
  r.ExemplarSpeichern(stueck, 0, "RP-01", "SN-77", "", 0, "");
  // This item has no serial number, which produces the dash expected in the handover table.
  r.ExemplarSpeichern(stueck, 0, "RP-02", "", "", 0, "");
  r.TarifSpeichern(stueck, 0, {0, 0, "Tag", "day", 25, 1, true, 0});
  VertragKopf k;
  k.KundeID = 1;
  k.Beginn = "2026-03-10";
  k.Kaution = 500;
  PositionEingabe p;
  p.ArtikelID = stueck;
  const int64_t v = r.VertragAnlegen(2, k, {p, p}, 0);
  r.Ausgeben(v, "2026-03-10");
  // Loaded for the line ids and the contract number that the steps below need.
  const Vertrag vertrag = r.VertragLaden(v);
  // With only one line back the contract stays active, the state in which a handover leaves
  // returned lines out.
  r.Zurueckgeben(v, {vertrag.Positionen[0].ID}, "2026-03-18", "Kratzer", false);

  testutil::TempDir dir;
  auto lesen = [&](const std::string& pdf) {
    const std::string pfad = dir.file("p.pdf");
    // The temporary stream closes at the end of this statement, so the tools see the complete
    // file. Both protocols use the same path, one after the other.
    std::ofstream(pfad, std::ios::binary) << pdf;
    EXPECT_EQ(befehl("qpdf --check " + pfad).find("[exit-fehler]"), std::string::npos);
    const std::string info = befehl("pdfinfo " + pfad);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    // A4 in points, upright.
    EXPECT_NE(info.find("595.276 x 841.89"), std::string::npos) << info;
    return befehl("pdftotext -layout " + pfad + " -");
  };
  auto [ueber, name] = r.Protokoll(v, "uebergabe", "");
  EXPECT_EQ(name, "Uebergabeprotokoll_" + vertrag.Nummer + ".pdf");
  std::string text = lesen(ueber);
  // No deposit was booked, so the agreed 500 appears with its status. "Seite 1/1" proves that the
  // placeholder for the page total was replaced.
  for (const char* t : {"Übergabeprotokoll", "Vermieter", "Mieter", "Geräteverleih Müller GmbH", "Bau Öztürk KG",
                        "Kunden-Nr. K-1 · bau@example.org", "RP-02", "–", "Vereinbart: 500,00 € (keine)",
                        "Zustand bei Übergabe / Zubehör / Bemerkungen", "Seite 1/1"})
    EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  EXPECT_EQ(text.find("RP-01"), std::string::npos);  // back already: not handed over again

  // The German date has to match the stored 2026-03-18 and appears in ISO form in the file name.
  auto [rueck, rname] = r.Protokoll(v, "rueckgabe", "18.03.2026");
  EXPECT_EQ(rname, "Rueckgabeprotokoll_" + vertrag.Nummer + "_2026-03-18.pdf");
  text = lesen(rueck);
  for (const char* t : {"Rückgabeprotokoll", "SN-77", "Kratzer", "Noch beim Mieter: Rüttelplatte (Inv. RP-02)", "18.03.2026"})
    EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;

  // Nothing came back on the 19th, and a return does not fall back to the other lines.
  EXPECT_EQ(testutil::fehlerText([&] { r.Protokoll(v, "rueckgabe", "2026-03-19"); }),
            "für dieses Protokoll gibt es keine Positionen");
  // An empty day is accepted, so the refusal here comes from the kind.
  EXPECT_EQ(testutil::fehlerText([&] { r.Protokoll(v, "", ""); }), "unbekannte Protokollart");
}

}  // namespace
}  // namespace kh::miete
