/*
 * Turns the bytes of a GAEB DA XML file into a Dokument. Lesen rejects what is too large or of
 * another format, has the XML parsed into a tree of elements, fills the header fields and then
 * descends through the BoQBody: koerperLesen takes the sections and calls itself for nested ones,
 * listeLesen takes the lists of items, and each level hands down the number parts from which the
 * ordinal numbers are built. Elements that are not interpreted are kept as markup beside the
 * values read. Markup items are priced last, when the tree is complete. BilderAus works apart from
 * this, on the long text markup kept in a node.
 */
#include "gaeb/lesen.h"

#include <cmath>

#include "anschrift/zeichen.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "gaeb/baum.h"

namespace kh::gaeb {

namespace {

// "x83", "X83" and " 83 " all become "83". A blank value stays empty, which Lesen takes as the
// sign to look for the phase in the namespace.
std::string phaseNormal(std::string_view p) {
  std::string s = toUpper(anschrift::trimLeer(p));
  if (!s.empty() && s[0] == 'X') s.erase(0, 1);
  return s;
}

// A null block or one without an Address gives an address with all fields empty, so callers can
// pass the result of a lookup unchecked.
Adresse adresseLesen(const element* block) {
  Adresse a;
  const element* ad = block ? block->kind("Address") : nullptr;
  if (!ad) return a;
  a.Name1 = ad->wert({"Name1"});
  a.Name2 = ad->wert({"Name2"});
  a.Strasse = ad->wert({"Street"});
  a.PLZ = ad->wert({"PCode"});
  a.Ort = ad->wert({"City"});
  a.Land = ad->wert({"Country"});
  a.Telefon = ad->wert({"Phone"});
  a.Email = ad->wert({"Email"});
  a.Kontakt = ad->wert({"Contact"});
  a.UStID = ad->wert({"VATID"});
  return a;
}

// The site's name wins; without one the line is put together from the address, for example "Neubau
// Kita, Hauptstr. 1, 12345 Musterstadt".
std::string baustelleLesen(const element* site) {
  if (!site) return "";
  std::string name = site->wert({"CnstSiteName"});
  if (!name.empty()) return name;
  Adresse a = adresseLesen(site);
  std::vector<std::string> teile;
  // Postal code and city form one part, trimmed so that a lone city brings no leading blank and
  // two empty values count as an empty part.
  for (const std::string& t : {a.Name1, a.Strasse, trim(a.PLZ + " " + a.Ort)}) {
    std::string s = trim(t);
    if (!s.empty()) teile.push_back(s);
  }
  return trim(join(teile, ", "));
}

bool eines(std::string_view name, std::initializer_list<std::string_view> namen) {
  for (std::string_view n : namen)
    if (name == n) return true;
  return false;
}

// The children the reader does not interpret, written back as read.
// Price shares and breakdowns (UP…, IT… other than UP and IT) are not kept:
// a position priced here would carry the client's shares beside its own
// price.
std::string extraAus(const element& e, std::initializer_list<std::string_view> bekannt) {
  // Naming a child in `bekannt` is what keeps it out of the result, so each name listed by a
  // caller is either read elsewhere or given up on purpose. The prefix tests are case-sensitive:
  // "IT" does not cover "Itemlist", which callers must list themselves.
  std::string out;
  for (const element* c : e.Kinder) {
    if (eines(c->Name, bekannt) || c->Name.starts_with("UP") || c->Name.starts_with("IT")) continue;
    out += xmlAus(*c);
  }
  return out;
}

// Whether the element's children are all plain (no attributes) elements
// of the name, each passing the test.
bool nurSchlichte(const element& e, std::string_view name, bool (*test)(const element&)) {
  // An element without children passes. The attributes of `e` itself are not looked at; in a
  // nested test the level above has checked them.
  for (const element* c : e.Kinder)
    if (c->Name != name || !c->Attr.empty() || !test(*c)) return false;
  return true;
}
// These three tests build on one another: a span without children, a paragraph of such spans, a
// text of such paragraphs. A `br` inside a span or a style attribute on it makes the whole text
// fail.
bool schlichterSpan(const element& e) { return e.Kinder.empty(); }
bool schlichterAbsatz(const element& e) { return nurSchlichte(e, "span", schlichterSpan); }
bool schlichterText(const element& e) { return nurSchlichte(e, "p", schlichterAbsatz); }

// A text is kept as its markup beside the plain text unless it has exactly
// the shape the writer gives a plain text, paragraphs of plain spans (for a
// long text inside Text): line breaks, formatting, tables, images and
// complements would be lost otherwise.
bool reichhaltig(const element& detail) { return !nurSchlichte(detail, "Text", schlichterText); }
// More than one paragraph also counts as rich, because the plain short text is a single line and
// would lose the break. A span standing directly in the element, without a paragraph around it, is
// kept as markup too.
bool kurzReichhaltig(const element& kurz) { return kurz.Kinder.size() > 1 || !schlichterText(kurz); }

Stufe stufeLesen(const element& b) {
  Stufe s;
  s.ExtraXML = extraAus(b, {"Type", "LblBoQBkdn", "Length", "Num"});
  s.Typ = b.wert({"Type"});
  s.Label = b.wert({"LblBoQBkdn"});
  // Numeric is the default: only an explicit "no", in any case, clears it.
  s.Num = toLower(b.wert({"Num"})) != "no";
  std::string len = b.wert({"Length"});
  int v = 0;
  for (char c : len) {
    // Only the leading digits count: "4 x" gives 4, an empty or non-numeric value 0.
    if (c < '0' || c > '9') break;
    // Digits are taken only while the value is below 100000, so it ends at 999999 at most and
    // cannot overflow an int; "12345678" gives 123456.
    if (v < 100000) v = v * 10 + (c - '0');
  }
  s.Laenge = v;
  return s;
}

// The first line of a long text, at most 70 characters.
std::string ersteZeile(std::string_view lang) {
  // The long text comes from fliesstext, trimmed already: only its first
  // line is looked at, so that a long text is not walked.
  std::string t = anschrift::trimLeer(lang.substr(0, lang.find('\n')));
  // 69 characters and the ellipsis make exactly the 70 allowed. Characters are counted, not bytes,
  // so an umlaut counts once.
  if (runeCount(t) > 70) return anschrift::zeichenAnfang(t, 69) + "\u2026";
  return t;
}

// The text of the complement's paragraph or line before it.
bool textVorSammeln(const element& e, const element* ziel, std::string& buf) {
  // Walks text and elements in document order, collecting text until `ziel` is reached; true then
  // ends the walk at every level, leaving buf as it stood there. The target is compared by
  // pointer, so complements with the same content are told apart.
  for (const teil& t : e.Inhalt) {
    if (!t.Kind) {
      buf += t.Text;
      continue;
    }
    if (t.Kind == ziel) return true;
    // A new paragraph or line starts the collection afresh. With "Fabrikat: " in one paragraph and
    // "Typ: " in the next, the complement in the second gets only "Typ: ".
    if (t.Kind->Name == "p" || t.Kind->Name == "br") buf.clear();
    if (textVorSammeln(*t.Kind, ziel, buf)) return true;
  }
  return false;
}

// Serves as the question for a complement that has no caption of its own.
std::string textVor(const element& detail, const element* komplement) {
  std::string buf;
  textVorSammeln(detail, komplement, buf);
  std::string s = glaetten(buf);
  size_t n = runeCount(s);
  // The end is kept, not the start, since the words next to the gap say what is asked. At 80
  // characters 21 are skipped, and the ellipsis with the remaining 59 makes 60. Stepping by whole
  // characters keeps the cut from falling inside a UTF-8 sequence.
  if (n > 60) {
    // the last 59 characters
    size_t skip = n - 59, i = 0;
    for (size_t k = 0; k < skip; k++) nextRune(s, i);
    return "\u2026" + s.substr(i);
  }
  return s;
}

// The texts shared by items, sub-descriptions, notes and markup items. The two XML fields stay
// empty where the plain text alone can be written back without loss.
struct beschreibung {
  std::string kurz, lang, textXML, kurzXML;
  std::vector<Bieterangabe> bieter;
};

beschreibung beschreibungLesen(const element& el) {
  beschreibung b;
  const element* desc = el.kind("Description");
  if (!desc) return b;
  const element* complete = desc->kind("CompleteText");
  // The short text inside CompleteText takes precedence; one standing directly in Description is
  // used only when that is absent.
  const element* outline = complete && complete->kind("OutlineText") ? complete->kind("OutlineText")
                                                                       : desc->kind("OutlineText");
  if (const element* detail = complete ? complete->kind("DetailTxt") : nullptr) {
    b.lang = fliesstext(detail);
    if (reichhaltig(*detail)) b.textXML = innenXMLAus(*detail);
    std::vector<const element*> komplemente;
    detail->alle("TextComplement", komplemente);
    for (const element* k : komplemente) {
      // Complements of other kinds are not answers of a bidder. They get no entry here but remain
      // part of the long text and its markup.
      if (toLower(k->attr("Kind")) != "bidder") continue;
      Bieterangabe a;
      a.Marke = k->attr("MarkLbl");
      a.ID = k->attr("ID");
      a.Frage = fliesstext(k->kind("ComplCaption"));
      a.Text = fliesstext(k->kind("ComplBody"));
      // Without a caption the question is the text before the gap, so the bidder's entry still has
      // a label.
      if (a.Frage.empty()) a.Frage = textVor(*detail, k);
      b.bieter.push_back(std::move(a));
    }
  }
  if (outline) {
    const element* quelle = outline;
    // Going down to the innermost element matters for the test below: judged from OutlineText, the
    // wrapper elements would make every short text look rich.
    if (const element* o = outline->kind("OutlTxt"); o && o->kind("TextOutlTxt")) quelle = o->kind("TextOutlTxt");
    std::string kurz = fliesstext(quelle);
    if (kurzReichhaltig(*quelle)) b.kurzXML = innenXMLAus(*quelle);
    // The breaks become blanks only in the plain text; several lines survive in kurzXML.
    b.kurz = replaceAll(kurz, "\n", " ");
  }
  return b;
}

Knoten hinweisLesen(const element& el) {
  Knoten k;
  k.Art = "hinweis";
  k.ID = el.attr("ID");
  beschreibung b = beschreibungLesen(el);
  // The fallback reads b.lang and so has to come before that string is moved away. The same order
  // holds wherever a description is taken over.
  k.Kurztext = b.kurz.empty() ? ersteZeile(b.lang) : b.kurz;
  k.Langtext = std::move(b.lang);
  k.TextXML = std::move(b.textXML);
  k.KurzXML = std::move(b.kurzXML);
  return k;
}

// A figure of a position checked like any amount from outside: a file
// must not bring what no form would take.
void grenzePruefen(const Knoten& k, double v, double grenze, const char* feld, const char* text) {
  // The bound itself is already too large: 999999999 passes as a quantity, 1000000000 does not. A
  // NaN fails the comparison and is rejected as well.
  if (std::fabs(v) < grenze) return;
  // The message names the ordinal number, so k.OZ should be set before any check; the bare number
  // part stands in when it is empty.
  throw Invalid("Position " + (k.OZ.empty() ? k.RNoPart : k.OZ) + ", " + feld + ": " + text);
}

void mengePruefen(const Knoten& k, double v, const char* feld) {
  grenzePruefen(k, v, kMengeGrenze, feld, "Die Menge ist zu groß (höchstens 999.999.999).");
}

void betragPruefen(const Knoten& k, double v, const char* feld) {
  grenzePruefen(k, v, kBetragGrenze, feld, "Der Betrag ist zu groß (höchstens 99.999.999.999,99 €).");
}

// The position `k` is needed only to name the place in an error message.
Unterbeschreibung unterLesen(const element& el, const Knoten& k) {
  Unterbeschreibung u;
  u.Nr = el.wert({"SubDNo"});
  // HatMenge tells a stated quantity of 0 from one that is absent or unreadable; in both cases
  // Menge is 0.
  if (auto [ok, m] = zahl(el.wert({"Qty"})); ok) {
    mengePruefen(k, m, ("Menge der Unterbeschreibung " + u.Nr).c_str());
    u.Menge = m;
    u.HatMenge = true;
  }
  u.Einheit = el.wert({"QU"});
  beschreibung b = beschreibungLesen(el);
  u.Kurztext = b.kurz.empty() ? ersteZeile(b.lang) : b.kurz;
  u.Langtext = std::move(b.lang);
  u.TextXML = std::move(b.textXML);
  u.KurzXML = std::move(b.kurzXML);
  return u;
}

// Reads items and markup items alike; listeLesen adjusts the latter afterwards. `pfad` holds the
// number parts of the enclosing sections, outermost first.
Knoten positionLesen(const element& el, const std::vector<std::string>& pfad) {
  Knoten k;
  k.Art = "position";
  k.ID = el.attr("ID");
  k.RNoPart = el.attr("RNoPart");
  k.RNoIndex = el.attr("RNoIndex");
  std::vector<std::string> teile = pfad;
  teile.push_back(k.RNoPart);
  // The index is a part of its own: sections 001 and 002, item 0010 and index A give
  // "001.002.0010.A".
  if (!k.RNoIndex.empty()) teile.push_back(k.RNoIndex);
  k.OZ = ozAus(teile);
  // An absent quantity reads as 0, so the flag is kept for the derivation from the total further
  // down.
  const auto [hatMenge, menge] = zahl(el.wert({"Qty"}));
  k.Menge = menge;
  mengePruefen(k, k.Menge, "Menge");
  k.MengeOffen = toLower(el.wert({"QtyTBD"})) == "yes";
  k.Einheit = el.wert({"QU"});
  if (auto [ok, ep] = zahl(el.wert({"UP"})); ok) {
    betragPruefen(k, ep, "Einheitspreis");
    k.EP = ep;
    k.HatEP = true;
  }
  k.GP = zahl(el.wert({"IT"})).second;
  // A bid (X84) states unit price and total but no quantity, which stands in
  // the invitation it answers: read alone, the quantity is the one its total
  // states, where the unit price gives exactly that total.
  if (!hatMenge && !k.MengeOffen && k.HatEP && k.EP != 0 && k.GP != 0) {
    // A total of 250.00 at 12.50 gives 20, and 12.50 × 20 is 250.00 again, so 20 is taken. A total
    // of 1000.00 at 700.00 gives 1.429, but 700 × 1.429 is 1000.30, so the quantity stays 0 and is
    // not guessed.
    const double q = runden(3, k.GP / k.EP);
    if (q > 0 && runden(2, k.EP * q) == runden(2, k.GP)) k.Menge = q;
  }
  // Fills in the total where the file has only unit price and quantity. An open quantity gets
  // none. The bound is checked after this step because the product can exceed it when both factors
  // are allowed: 900000000 × 1000 is 9 × 10^11.
  if (k.HatEP && k.GP == 0 && !k.MengeOffen) k.GP = runden(2, k.EP * k.Menge);
  betragPruefen(k, k.GP, "Gesamtbetrag");
  std::string provis = el.wert({"Provis"});
  // Any other value leaves Bedarf empty, which makes the item a normal one.
  if (provis == "WithTotal" || provis == "WithoutTotal") k.Bedarf = provis;
  k.Pauschal = toLower(el.wert({"LumpSumItem"})) == "yes";
  std::string gruppe = el.wert({"ALNGroupNo"});
  // The serial number counts only inside a group; without a group number it is ignored and the
  // item is no alternative.
  if (!gruppe.empty()) {
    k.AltGruppe = gruppe;
    k.AltNr = el.wert({"ALNSerNo"});
    k.Alternative = Knoten::IstAlternative(k.AltNr);
  }
  beschreibung b = beschreibungLesen(el);
  k.Kurztext = b.kurz.empty() ? ersteZeile(b.lang) : b.kurz;
  k.Langtext = std::move(b.lang);
  k.TextXML = std::move(b.textXML);
  k.KurzXML = std::move(b.kurzXML);
  k.Bieter = std::move(b.bieter);
  for (const element* c : el.Kinder)
    if (c->Name == "SubDescr") k.Unter.push_back(unterLesen(*c, k));
  // "Markup" is listed because listeLesen reads it for markup items. UP and IT need no entry, as
  // extraAus leaves them out by their prefix.
  k.ExtraXML = extraAus(el, {"Provis", "ALNGroupNo", "ALNSerNo", "LumpSumItem", "Qty", "QtyTBD", "QU", "Description",
                             "SubDescr", "Markup"});
  return k;
}

// Appends in file order, which has to be kept: a markup item is priced on the positions standing
// before it in its list.
void listeLesen(const element& liste, const std::vector<std::string>& pfad, std::vector<Knoten>& out) {
  for (const auto& c : liste.Kinder) {
    if (c->Name == "Item") {
      out.push_back(positionLesen(*c, pfad));
    } else if (c->Name == "Remark" || c->Name == "AddText") {
      out.push_back(hinweisLesen(*c));
    } else if (c->Name == "MarkupItem") {
      // A markup item is read as a position first, for its number, texts and checks, and then
      // given its own kind. An absent rate is 0.
      Knoten k = positionLesen(*c, pfad);
      k.Art = "zuschlag";
      k.Zuschlag = zahl(c->wert({"Markup"})).second;
      betragPruefen(k, k.Zuschlag, "Zuschlag");
      out.push_back(std::move(k));
    }
  }
}

// `out` is the list of the enclosing level: the document's nodes for the outermost body, a
// section's Kinder for a nested one.
void koerperLesen(const element& body, const std::vector<std::string>& pfad, std::vector<Knoten>& out) {
  for (const auto& c : body.Kinder) {
    if (c->Name == "BoQCtgy") {
      Knoten k;
      k.Art = "bereich";
      k.ID = c->attr("ID");
      k.RNoPart = c->attr("RNoPart");
      // A copy, so that the next section beside this one starts again from the parent's path.
      std::vector<std::string> eigen = pfad;
      eigen.push_back(k.RNoPart);
      k.OZ = ozAus(eigen);
      k.Kurztext = fliesstext(c->kind("LblTx"));
      if (const element* lbl = c->kind("LblTx"); lbl && !schlichterText(*lbl)) k.KurzXML = innenXMLAus(*lbl);
      // The nested body and the lists become child nodes just below; kept here too, they would be
      // in the document twice.
      k.ExtraXML = extraAus(*c, {"LblTx", "BoQBody", "Itemlist", "Totals"});
      // Nested sections go in before the items of a list standing directly in the section.
      if (const element* sub = c->kind("BoQBody")) koerperLesen(*sub, eigen, k.Kinder);
      for (const auto& il : c->Kinder)
        if (il->Name == "Itemlist") listeLesen(*il, eigen, k.Kinder);
      out.push_back(std::move(k));
    } else if (c->Name == "Itemlist") {
      // Items outside any section of this body take the path of the body itself, which is empty at
      // the top.
      listeLesen(*c, pfad, out);
    } else if (c->Name == "Remark") {
      out.push_back(hinweisLesen(*c));
    }
  }
}

}  // namespace

// Throws Invalid for a file it does not accept, with a message meant for the user. The checks run
// from cheap to specific, so that the message fits the kind of file.
Dokument Lesen(std::string_view daten) {
  if (daten.size() > kMaxDateiGroesse) throw Invalid("die Datei ist zu groß (höchstens 64 MB)");
  {
    size_t a = 0, e = daten.size();
    auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (a < e && leer(daten[a])) a++;
    while (e > a && leer(daten[e - 1])) e--;
    std::string_view rest = daten.substr(a, e - a);
    // Something other than a tag at the start points to one of the older text formats, which
    // deserves a better message than an XML error. A file beginning with a byte order mark goes on
    // to the parser, and so does an empty one.
    if (!rest.empty() && rest[0] != '<' && !(rest.size() >= 3 && rest.starts_with("\xEF\xBB\xBF"))) {
      throw Invalid(
          "die Datei ist kein GAEB DA XML. Ältere Formate (GAEB 90 / GAEB 2000, Endungen .d8x/.p8x) bitte im "
          "AVA-Programm als GAEB DA XML 3.x (.x8x) ausgeben");
    }
  }
  baum root = lesenBaum(daten);
  if (root->Name != "GAEB") throw Invalid(kKeineGaebDatei);

  Dokument d;
  d.Version = root->wert({"GAEBInfo", "Version"});
  std::string system = root->wert({"GAEBInfo", "ProgSystem"}), prog = root->wert({"GAEBInfo", "ProgName"});
  // Avoids naming a program twice: "AVA-System" and "AVA" give "AVA-System". Since the empty
  // string is found in every string, a single given name is taken alone.
  if (prog.find(system) != std::string::npos) d.Programm = prog;
  else if (system.find(prog) != std::string::npos) d.Programm = system;
  else d.Programm = trim(system + " " + prog);
  d.Datum = root->wert({"GAEBInfo", "Date"});

  // Has to come before the search for Award: a 2.x file has none under that name and would
  // otherwise be reported as lacking a bill.
  if (root->kind("Vergabe") || (!root->kind("GAEBInfo") && !root->kind("Award"))) {
    throw Invalid(
        "GAEB DA XML 2.x (deutsche Elementnamen) wird nicht unterstützt - bitte als GAEB DA XML 3.2 oder 3.3 "
        "ausgeben");
  }
  // Only the first character decides, so every 3.x passes; a file that states no version is
  // accepted.
  if (!d.Version.empty() && d.Version[0] != '3') {
    throw Invalid("GAEB DA XML " + d.Version + " wird nicht unterstützt - bitte als Version 3.2 oder 3.3 ausgeben");
  }
  // Stores an entry only when something is left over, so ExtraXML has no empty blocks. A null
  // element is skipped.
  auto extra = [&d](const std::string& block, const element* e, std::initializer_list<std::string_view> bekannt) {
    if (!e) return;
    if (std::string x = extraAus(*e, bekannt); !x.empty()) d.ExtraXML[block] = std::move(x);
  };
  if (const element* prj = root->kind("PrjInfo")) {
    extra("PrjInfo", prj, {"NamePrj", "LblPrj", "Cur", "CurLbl"});
    d.Projekt = prj->wert({"NamePrj"});
    d.ProjektBz = prj->wert({"LblPrj"});
    d.Waehrung = prj->wert({"Cur"});
  }
  const element* award = root->kind("Award");
  // Tells the other kinds of GAEB file apart by their main element, so that the user learns what
  // was chosen instead of a bill.
  if (!award) {
    if (root->kind("QtyDeterm"))
      throw Invalid("die Datei ist eine Mengenermittlung (X31) - eingelesen werden Leistungsverzeichnisse (X81 bis X86)");
    if (root->kind("Order"))
      throw Invalid(
          "die Datei ist ein Handelsdokument (X93 bis X97) - eingelesen werden Leistungsverzeichnisse (X81 bis X86)");
    throw Invalid("die Datei enthält kein Leistungsverzeichnis (Element Award fehlt)");
  }
  // The construction site is read as one line but written back whole.
  extra("Award", award, {"DP", "AwardInfo", "OWN", "CTR", "BoQ"});
  extra("AwardInfo", award->kind("AwardInfo"), {"BoQID", "Cur", "CurLbl", "ContrNo"});
  d.Phase = phaseNormal(award->wert({"DP"}));
  if (d.Phase.empty()) {
    // Takes the phase from the namespace: "/DA83/3.3" gives "83". The length check ensures that
    // two characters follow "/DA".
    size_t p = root->NS.find("/DA");
    if (p != std::string::npos && root->NS.size() >= p + 5) d.Phase = root->NS.substr(p + 3, 2);
  }
  if (const element* info = award->kind("AwardInfo")) {
    d.BoQID = info->wert({"BoQID"});
    // The award's currency replaces the project's, but only when it is stated.
    if (std::string cur = info->wert({"Cur"}); !cur.empty()) d.Waehrung = cur;
    d.Vertragsnr = info->wert({"ContrNo"});
  }
  if (const element* own = award->kind("OWN")) {
    d.Auftraggeber = adresseLesen(own);
    d.Vergabenummer = own->wert({"AwardNo"});
  }
  d.Bieter = adresseLesen(award->kind("CTR"));
  d.Baustelle = baustelleLesen(award->kind("CnstSite"));

  const element* boq = award->kind("BoQ");
  if (!boq) throw Invalid("die Datei enthält kein Leistungsverzeichnis (Element BoQ fehlt)");
  d.BoQXMLID = boq->attr("ID");
  if (const element* info = boq->kind("BoQInfo")) {
    extra("BoQInfo", info, {"Name", "LblBoQ", "Date", "OutlCompl", "BoQBkdn", "Totals"});
    d.LVName = info->wert({"Name"});
    d.LVBez = info->wert({"LblBoQ"});
    // The bill's own date takes precedence over the date of the file read above.
    if (std::string datum = info->wert({"Date"}); !datum.empty()) d.Datum = datum;
    for (const auto& c : info->Kinder)
      if (c->Name == "BoQBkdn") d.Gliederung.push_back(stufeLesen(*c));
  }
  if (const element* body = boq->kind("BoQBody")) koerperLesen(*body, {}, d.Knoten);
  // Markup items count here as well; a bill with nothing but sections and notes is rejected.
  if (d.Positionen().empty()) throw Invalid("das Leistungsverzeichnis enthält keine Positionen");
  // Needs the finished tree, because the markups build on the totals of the positions read before.
  ZuschlaegeRechnen(d.Knoten);
  return d;
}

// Returns the images in a kept long text, their data still in base64 and freed of blanks. Images
// of other types or with foreign characters in their data are left out without an error.
std::vector<Bild> BilderAus(std::string_view textXML) {
  std::vector<Bild> out;
  // Spares the parsing for texts without images; "mage" matches both spellings searched for below.
  if (textXML.find("mage") == std::string_view::npos) return out;
  // The kept markup may have several elements side by side, while XML needs a single root, hence
  // the wrapper.
  baum b = lesenBaum("<DetailTxt>" + std::string(textXML) + "</DetailTxt>");
  std::vector<const element*> bilder;
  b->alle("Image", bilder);
  b->alle("image", bilder);
  for (const element* e : bilder) {
    std::string typ;
    // The first of these attributes that is not blank decides, even when its value is then not
    // recognised.
    for (const char* name : {"Type", "type", "MimeType"})
      if (typ.empty()) typ = toLower(trim(e->attr(name)));
    // The spellings in use are reduced to three media types, so that callers have to deal with no
    // others.
    if (typ == "png" || typ == "image/png") typ = "image/png";
    else if (typ == "jpg" || typ == "jpeg" || typ == "image/jpeg" || typ == "image/jpg") typ = "image/jpeg";
    else if (typ == "gif" || typ == "image/gif") typ = "image/gif";
    else continue;
    std::string daten;
    bool base64 = true;
    // Line breaks and blanks are dropped, and one character outside the base64 alphabet discards
    // the image. Nothing is decoded here, and length and padding are not checked.
    for (char c : e->text()) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')) {
        base64 = false;
        break;
      }
      daten.push_back(c);
    }
    if (base64 && !daten.empty()) out.push_back({typ, std::move(daten)});
  }
  return out;
}

}  // namespace kh::gaeb
