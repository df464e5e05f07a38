// The handover and return protocol of a rental contract: landlord and
// tenant, the items, the deposit, ruled space for remarks and two signature
// fields, on A4 in Helvetica with the text in Windows-1252.
#include <algorithm>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "miete/intern.h"
#include "miete/miete.h"
#include "pdfgen/pdfgen.h"

namespace kh::miete {

namespace {

// Starts out empty, and an empty Name still prints as a blank line under the caption, while an
// empty Kontakt is skipped.
struct Partei {
  std::string Name;
  std::vector<std::string> Zeilen;
  std::string Kontakt;
};

// Trims the parts and drops blank ones before joining, so no separator stands next to a gap: "", "
// a " and "b" with " · " give "a · b".
std::string verbinde(const std::string& trenner, const std::vector<std::string>& teile) {
  std::vector<std::string> t;
  for (const auto& s : teile)
    if (!trim(s).empty()) t.push_back(trim(s));
  return join(t, trenner);
}

// Breite is in page units; the widths of a table have to fit between the side margins, 210 - 18 -
// 18 = 174.
struct Spalte {
  const char* Titel;
  double Breite;
};

}  // namespace

// Returns the PDF bytes and a file name. The refusals come before any drawing, in the order
// status, date, kind, lines. The day is optional: for a return it selects the lines given back on
// that day, for a handover it only ends up in the file name.
std::pair<std::string, std::string> Repository::Protokoll(int64_t vertragID, const std::string& art,
                                                          const std::string& tagText) const {
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status == "cancelled") throw Refused("der Mietvorgang ist abgeschlossen oder storniert");
  // The ISO form is needed because the day is compared as text with Rueckgabe below: "18.03.2026"
  // has to become "2026-03-18". From here on, tag and tagText are the local values and hide the
  // functions of the same names.
  const std::string tag = datum(tagText);
  if (art != "rueckgabe" && art != "uebergabe") throw Invalid("unbekannte Protokollart");
  const bool rueck = art == "rueckgabe";
  std::vector<Position> zeilen;
  for (const auto& p : v.Positionen) {
    // A return lists lines with a return date, narrowed to the day if one is given. A handover
    // leaves out lines already back, but only while the contract is active; in other states it
    // takes them all.
    if (rueck ? (!p.Rueckgabe.empty() && (tag.empty() || p.Rueckgabe == tag))
              : (v.Status != "active" || p.Rueckgabe.empty()))
      zeilen.push_back(p);
  }
  // On an active contract with everything back the filter leaves nothing, so the handover falls
  // back to all lines. A return has no such fallback and is refused.
  if (!rueck && zeilen.empty()) zeilen = v.Positionen;
  if (zeilen.empty()) throw Refused("für dieses Protokoll gibt es keine Positionen");

  // Deposit sums, landlord and tenant: a failure leaves the block empty.
  double erhalten = 0, zurueck = 0, verrechnet = 0, einbehalten = 0;
  Partei vermieter, mieter;
  // The protocol is still printed when these queries fail. The order matters then: whatever was
  // read before the error is kept, so a failure at the tenant still leaves the deposit and the
  // landlord.
  try {
    for (const auto& r : DB.query("SELECT `kind`, SUM(`amount`) FROM `rental_deposit_bookings` WHERE `contract_id` = ? "
                                  "AND `is_cancelled` = 0 GROUP BY `kind`",
                                  {vertragID})) {
      const std::string k = r.get<std::string>(0);
      const double b = r.get<double>(1);
      // GROUP BY yields one row per kind, so assigning is enough. A kind without bookings keeps
      // its 0, and other kinds are ignored.
      if (k == "received") erhalten = b;
      else if (k == "refunded") zurueck = b;
      else if (k == "offset") verrechnet = b;
      else if (k == "retained") einbehalten = b;
    }
    if (auto b = DB.queryOpt("SELECT `legal_name`, `name`, `address_line1`, `address_line2`, `postal_code`, `city`, "
                             "`phone`, `email` FROM `betriebe` WHERE `id` = ?",
                             {v.BetriebID})) {
      // The legal name wins; the plain name steps in when it is blank.
      vermieter.Name = trim(b->get<std::string>(0)).empty() ? trim(b->get<std::string>(1)) : trim(b->get<std::string>(0));
      for (const auto& z : {b->get<std::string>(2), b->get<std::string>(3),
                            trim(b->get<std::string>(4) + " " + b->get<std::string>(5))})
        if (!trim(z).empty()) vermieter.Zeilen.push_back(trim(z));
      vermieter.Kontakt = verbinde(" · ", {b->get<std::string>(6), b->get<std::string>(7)});
    }
    if (auto c = DB.queryOpt("SELECT `company_name`, `first_name`, `last_name`, `customer_number`, `phone`, `email` "
                             "FROM `customers` WHERE `id` = ?",
                             {v.KundeID})) {
      mieter.Name = kundeName(c->get<std::string>(0), c->get<std::string>(1), c->get<std::string>(2));
      const std::string nr = trim(c->get<std::string>(3));
      mieter.Kontakt = verbinde(" · ", {nr.empty() ? "" : "Kunden-Nr. " + nr, c->get<std::string>(4), c->get<std::string>(5)});
      // Takes one address: shipping before "both" before the other types, then the default one,
      // then the lowest id, so the choice is the same each time.
      if (auto a = DB.queryOpt("SELECT `address_addition`, `street`, `house_number`, `zip_code`, `city` FROM "
                               "`customer_addresses` WHERE `customer_id` = ? ORDER BY CASE `address_type` WHEN "
                               "'shipping' THEN 0 WHEN 'both' THEN 1 ELSE 2 END, `is_default` DESC, `id` LIMIT 1",
                               {v.KundeID}))
        for (const auto& z : {a->get<std::string>(0), trim(a->get<std::string>(1) + " " + a->get<std::string>(2)),
                              trim(a->get<std::string>(3) + " " + a->get<std::string>(4))})
          if (!trim(z).empty()) mieter.Zeilen.push_back(trim(z));
    }
  } catch (const db::DBError& e) {
    logWarnung("Vermietung: Angaben des Protokolls nicht lesbar: " + std::string(e.what()));
  }

  const std::string titel = rueck ? "Rückgabeprotokoll" : "Übergabeprotokoll";
  pdfgen::Dokument d(pdfgen::Format::A4Hoch);
  d.AddCoreSansFonts();
  d.SetCp1252(true);
  d.SetMargins(18, 16, 18);
  // The bottom margin of 18 keeps the body clear of the footer, which starts 12 above the page
  // edge.
  d.SetAutoPageBreak(true, 18);
  d.SetTitle(titel + " " + v.Nummer);
  d.SetCreator("KontorBuchhaus");
  // The placeholder stands in for the page total, which is not known while the footers are being
  // written.
  d.AliasNbPages("{nb}");
  // The lambda refers to d, titel and v, so the document has to be finished while these locals
  // still exist. It sets the text colour back to black so that its grey does not run on into the
  // body.
  d.SetFooterFunc([&] {
    d.SetY(-12);
    d.SetFont("Helvetica", "", 7);
    d.SetTextColor(120, 120, 120);
    d.Cell(0, 4, titel + " · Mietvorgang " + v.Nummer + " · Seite " + std::to_string(d.PageNo()) + "/{nb}", "", 0, "C");
    d.SetTextColor(0, 0, 0);
  });
  d.AddPage();
  d.SetFont("Helvetica", "B", 16);
  d.Cell(0, 8, titel, "", 1);
  // Prints a bold label in a fixed width of 36 and gives the value the rest of the line, so the
  // values align.
  auto fakt = [&](const std::string& label, const std::string& wert) {
    d.SetFont("Helvetica", "B", 9);
    d.Cell(36, 5, label + ":");
    d.SetFont("Helvetica", "", 9);
    d.Cell(0, 5, wert, "", 1);
  };
  fakt("Mietvorgang", v.Nummer);
  if (!v.Referenz.empty()) fakt("Referenz", v.Referenz);
  if (!rueck) {
    std::string ab;
    // ISO dates sort as text, so the smallest string is the earliest start. Empty dates have to be
    // skipped, or they would win the comparison.
    for (const auto& p : zeilen)
      if (!p.Beginn.empty() && (ab.empty() || p.Beginn < ab)) ab = p.Beginn;
    fakt("Übergabe", DatumDE(ab));
    if (!v.GeplantesEnde.empty()) fakt("geplante Rückgabe", DatumDE(v.GeplantesEnde));
    if (v.Lieferschein && v.Lieferschein->Gesperrt) fakt("Lieferschein", v.Lieferschein->Nummer);
  } else {
    std::string bis;
    // The latest return among the printed lines; an empty string loses to any date here.
    for (const auto& p : zeilen) bis = std::max(bis, p.Rueckgabe);
    fakt("Rückgabe", DatumDE(bis));
  }
  d.Ln(3);
  // Both blocks start at this height, and unten keeps the lower of their two ends, so the text
  // below clears the longer address.
  const double oben = d.GetY();
  double unten = oben;
  auto block = [&](double x, const char* caption, const Partei& p) {
    d.SetXY(x, oben);
    // Each cell moves straight down, and x is set again so that the right-hand block stays in its
    // column. With a width of 84 the blocks span 18 to 102 and 108 to 192.
    auto zelle = [&](const char* stil, double pt, double h, const std::string& text) {
      d.SetX(x);
      d.SetFont("Helvetica", stil, pt);
      d.Cell(84, h, text, "", 2);
    };
    d.SetTextColor(100, 100, 100);
    zelle("B", 8, 4.5, caption);
    d.SetTextColor(0, 0, 0);
    zelle("B", 9.5, 5, p.Name);
    for (const auto& z : p.Zeilen) zelle("", 9, 4.5, z);
    if (!p.Kontakt.empty()) zelle("", 8, 4.5, p.Kontakt);
    unten = std::max(unten, d.GetY());
  };
  block(18, "Vermieter", vermieter);
  block(108, "Mieter", mieter);
  d.SetXY(18, unten + 4);

  // Starts at the left margin wherever the last output ended, and leaves the regular 9-point font
  // set for the text that follows.
  auto abschnitt = [&](const std::string& text) {
    d.SetX(d.LeftMargin());
    d.Ln(1);
    d.SetFont("Helvetica", "B", 10);
    d.SetFillColor(241, 245, 249);
    d.Cell(0, 6, text, "", 1, "L", true);
    d.SetFont("Helvetica", "", 9);
    d.SetX(d.LeftMargin());
    d.Ln(1);
  };
  // Both sets of widths add up to 174. The order has to match werte below, whose eighth entry is
  // added only for a return.
  const std::vector<Spalte> spalten =
      rueck ? std::vector<Spalte>{{"Pos.", 9},   {"Mietartikel", 44}, {"Inventar-Nr.", 22}, {"Serien-Nr.", 22},
                                  {"Menge", 12}, {"ab", 17},         {"zurück", 17},       {"Zustand / Notiz", 31}}
            : std::vector<Spalte>{{"Pos.", 10},  {"Mietartikel", 62}, {"Inventar-Nr.", 26}, {"Serien-Nr.", 26},
                                  {"Menge", 14}, {"ab", 18},          {"bis (geplant)", 18}};
  auto koepfe = [&] {
    d.SetFont("Helvetica", "B", 8);
    d.SetFillColor(241, 245, 249);
    // Right alignment hangs on the title "Menge", here and in the rows, so renaming that column
    // means changing both comparisons.
    for (const auto& s : spalten) d.Cell(s.Breite, 6, s.Titel, "B", 0, std::string(s.Titel) == "Menge" ? "R" : "L", true);
    d.Ln();
    d.SetFont("Helvetica", "", 8);
  };
  abschnitt("Mietgegenstände");
  koepfe();
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const Position& p = zeilen[i];
    // Breaks the page ahead of the automatic break at 297 - 18 = 279, because that one would carry
    // on without the column heads.
    if (d.GetY() > 262) {
      d.AddPage();
      koepfe();
    }
    // A planned end on the line itself goes before that of the contract.
    const std::string ende = p.GeplantesEnde.empty() ? v.GeplantesEnde : p.GeplantesEnde;
    std::vector<std::string> werte = {std::to_string(i + 1),
                                      p.ArtikelName + " (" + p.Artikelnummer + ")",
                                      p.Inventarnummer,
                                      p.Seriennummer,
                                      mengeText(p.Menge),
                                      DatumDE(p.Beginn),
                                      rueck ? DatumDE(p.Rueckgabe) : (ende.empty() ? "" : DatumDE(ende))};
    if (rueck) werte.push_back(p.RueckgabeNotiz);
    d.SetFont("Helvetica", "", 8);
    for (size_t k = 0; k < spalten.size(); ++k) {
      std::string t = werte[k].empty() ? "–" : pdfgen::Cp1252Filter(werte[k]);
      // Each pass makes the text one character shorter: 12 characters become 8 plus "...", then 7
      // plus "...". Counting characters instead of bytes keeps umlauts whole, and the limit of 3
      // ends the loop even in a very narrow column. The 1.5 leaves room at the cell edges.
      while (d.StringWidth(t) > spalten[k].Breite - 1.5 && runeCount(t) > 3)
        t = ersteZeichen(t, runeCount(t) - 4) + "...";
      d.Cell(spalten[k].Breite, 5.5, t, "B", 0, std::string(spalten[k].Titel) == "Menge" ? "R" : "L");
    }
    d.Ln();
  }
  if (rueck) {
    std::vector<std::string> draussen;
    // Goes through all lines of the contract, not just the printed ones, so a protocol for a
    // single day still names everything that is out.
    for (const auto& p : v.Positionen)
      if (p.Rueckgabe.empty()) draussen.push_back(p.Bezeichnung());
    if (!draussen.empty()) {
      d.Ln(2);
      d.SetFont("Helvetica", "I", 8);
      d.MultiCell(0, 4.2, "Noch beim Mieter: " + join(draussen, "; "));
      d.SetFont("Helvetica", "", 9);
    }
  }
  abschnitt("Kaution");
  std::string kaution = "keine";
  // The booked sums appear only once something was received. With 500 received, 200 refunded, 50
  // offset and 100 retained, 150 is shown as held. Without a receipt the agreed amount and its
  // status are printed, and "keine" remains if there is none.
  if (erhalten > 0) {
    kaution = "Erhalten: " + geld(erhalten);
    if (zurueck > 0) kaution += " · zurückgezahlt: " + geld(zurueck);
    if (verrechnet > 0) kaution += " · verrechnet: " + geld(verrechnet);
    if (einbehalten > 0) kaution += " · einbehalten: " + geld(einbehalten);
    kaution += " · gehalten: " + geld(erhalten - zurueck - verrechnet - einbehalten);
  } else if (v.Kaution > 0) {
    kaution = "Vereinbart: " + geld(v.Kaution) + " (" + KautionText(v.KautionStatus) + ")";
  }
  d.MultiCell(0, 4.5, kaution);
  abschnitt(rueck ? "Festgestellte Mängel und Schäden / Bemerkungen" : "Zustand bei Übergabe / Zubehör / Bemerkungen");
  d.SetDrawColor(170, 170, 170);
  for (int i = 0; i < 4; ++i) {
    d.SetY(d.GetY() + 7);
    d.Line(18, d.GetY(), 192, d.GetY());
  }
  d.SetDrawColor(0, 0, 0);
  d.SetY(d.GetY() + 4);
  d.SetFont("Helvetica", "", 8.5);
  d.MultiCell(0, 4.2,
              rueck ? "Die oben aufgeführten Mietgegenstände wurden zurückgegeben. Der Zustand wurde gemeinsam "
                      "festgestellt; Mängel und Schäden sind oben vermerkt."
                    : "Der Mieter bestätigt den Empfang der oben aufgeführten Mietgegenstände in ordnungsgemäßem, "
                      "funktionsfähigem Zustand, soweit oben nichts anderes vermerkt ist, sowie die Einweisung in die "
                      "Bedienung.");
  // Keeps the signature block on one page: from 235 the gap of 16, the captions and the creation
  // line reach about 261, still above the break at 279.
  if (d.GetY() > 235) d.AddPage();
  d.SetY(d.GetY() + 16);
  // Held in a variable because both lines and the captions are placed from the same height,
  // whatever the cells do to the position.
  const double y = d.GetY();
  d.Line(18, y, 95, y);
  d.Line(115, y, 192, y);
  d.SetFont("Helvetica", "", 8);
  d.SetXY(18, y + 1);
  d.Cell(77, 4, "Ort, Datum, Unterschrift Vermieter");
  d.SetX(115);
  d.Cell(77, 4, "Ort, Datum, Unterschrift Mieter", "", 1);
  d.SetX(18);
  d.SetTextColor(120, 120, 120);
  d.Cell(0, 5, "erstellt am " + uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M"), "", 1);
  d.SetTextColor(0, 0, 0);
  // The file name spells the umlauts out in ASCII and carries the day in ISO form, or no suffix if
  // none was given.
  const std::string name = std::string(rueck ? "Rueckgabeprotokoll_" : "Uebergabeprotokoll_") + v.Nummer +
                           (tag.empty() ? "" : "_" + tag) + ".pdf";
  return {d.Output(), name};
}

}  // namespace kh::miete
