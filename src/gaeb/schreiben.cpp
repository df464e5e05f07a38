#include <cstdio>
#include <map>
#include <unordered_set>

#include "anschrift/zeichen.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "gaeb/baum.h"
#include "gaeb/lesen.h"
#include "sysinfo/sysinfo.h"

namespace kh::gaeb {

namespace {

// What a file of a phase carries. `bepreist`: unit prices, totals and
// markup rates are written at all: a bill of quantities (81) and an invitation
// (83) carry none of the bidder's figures, the cost estimate (82) carries
// the planner's.
struct profil {
  bool texte, preise, summen, own, ctr, lblTx, bieterNur, hinweise, ctrPflicht, bepreist;
};

bool profilFuer(const std::string& phase, profil& p) {
  if (phase == "81") p = {true, true, true, true, false, true, false, true, false, false};
  else if (phase == "82") p = {true, true, true, true, false, true, false, true, false, true};
  else if (phase == "83") p = {true, false, false, true, false, true, false, true, false, false};
  else if (phase == "84") p = {false, true, true, false, true, false, true, false, true, true};
  else if (phase == "86" || phase == "89") p = {true, true, true, true, true, true, false, true, true, true};
  else return false;
  return true;
}

// Carriage returns and control characters other than line feed and tab go;
// the markup characters and the double quote are escaped. Appends to out.
void escAn(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n':
      case '\t': out.push_back(c); break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
    }
  }
}

std::string firstNonEmpty(std::initializer_list<std::string_view> werte) {
  for (std::string_view w : werte) {
    std::string t = anschrift::trimLeer(w);
    if (!t.empty()) return t;
  }
  return "";
}

// A rate without trailing zeros: 10 stays "10", 7.5 is "7.5".
std::string zahlText(double x) {
  std::string t = dez(6, x);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string schnitt(std::string_view s, size_t n) { return anschrift::zeichenAnfang(anschrift::trimLeer(s), n); }

// Whether anything in the list carries a price: a position with a unit
// price or a total, a markup with its rate or amount. A scope without one
// has no total to state.
bool bepreist(const std::vector<Knoten>& liste) {
  for (const Knoten& k : liste) {
    if (k.NichtAngeboten) continue;
    if (k.Art == "position" && (k.HatEP || k.EP != 0 || k.GP != 0)) return true;
    if (k.Art == "zuschlag" && (k.Zuschlag != 0 || k.GP != 0)) return true;
    if (bepreist(k.Kinder)) return true;
  }
  return false;
}

double bereichSumme(const std::vector<Knoten>& liste) {
  double s = 0;
  for (const Knoten& k : liste) {
    if (k.Art == "bereich") s += bereichSumme(k.Kinder);
    else if (k.Summenwirksam()) s += k.GP;
  }
  return runden(2, s);
}

void laengenSammeln(const std::vector<Knoten>& liste, size_t tiefe, std::vector<size_t>& bereiche, size_t& item) {
  for (const Knoten& k : liste) {
    if (k.Art == "bereich") {
      if (bereiche.size() <= tiefe) bereiche.resize(tiefe + 1, 0);
      bereiche[tiefe] = std::max(bereiche[tiefe], k.RNoPart.size());
      laengenSammeln(k.Kinder, tiefe + 1, bereiche, item);
    } else if (k.Art == "position" || k.Art == "zuschlag") {
      item = std::max(item, k.RNoPart.size());
    }
  }
}

std::vector<Stufe> gliederungAus(const Dokument& d) {
  std::vector<size_t> bereiche;
  size_t item = 0;
  laengenSammeln(d.Knoten, 0, bereiche, item);
  std::vector<Stufe> out;
  for (size_t l : bereiche) out.push_back({"BoQLevel", "", l == 0 ? 2 : static_cast<int>(l), true});
  out.push_back({"Item", "", item == 0 ? 4 : static_cast<int>(item), true});
  return out;
}

class schreiber {
 public:
  schreiber(std::string phase, profil p) : phase_(std::move(phase)), p_(p) {}

  std::string out;

  void einruecken() { out.append(static_cast<size_t>(tiefe_) * 2, ' '); }
  void zeile(std::string_view text) {
    einruecken();
    out.append(text);
    out.push_back('\n');
  }
  // Every pair with a value, in order: a blank, the name and the escaped
  // value in double quotes.
  void attrText(std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
    for (const auto& [n, v] : attrs) {
      if (v.empty()) continue;
      out.push_back(' ');
      out.append(n);
      out.append("=\"");
      escAn(out, v);
      out.push_back('"');
    }
  }
  void auf(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> attrs = {}) {
    einruecken();
    out.push_back('<');
    out.append(name);
    attrText(attrs);
    out.append(">\n");
    tiefe_++;
  }
  void zu(std::string_view name) {
    tiefe_--;
    einruecken();
    out.append("</");
    out.append(name);
    out.append(">\n");
  }
  void feld(std::string_view name, std::string_view wert) {
    if (anschrift::trimLeer(wert).empty()) return;
    feldPflicht(name, wert);
  }
  void feldPflicht(std::string_view name, std::string_view wert) {
    einruecken();
    out.push_back('<');
    out.append(name);
    out.push_back('>');
    escAn(out, wert);
    out.append("</");
    out.append(name);
    out.append(">\n");
  }
  // One line of an escaped text between two fixed pieces of markup.
  void textZeile(std::string_view vor, std::string_view text, std::string_view nach) {
    einruecken();
    out.append(vor);
    escAn(out, text);
    out.append(nach);
    out.push_back('\n');
  }

  std::string id(const std::string& gegeben, const char* art) {
    if (!gegeben.empty() && benutzt_.insert(gegeben).second) return gegeben;
    for (;;) {
      std::string kandidat = "ID_KH_" + std::string(art) + std::to_string(++zaehler_);
      if (benutzt_.insert(kandidat).second) return kandidat;
    }
  }

  void adresse(const Adresse& a) {
    auf("Address");
    feldPflicht("Name1", schnitt(a.Name1, 40));
    feld("Name2", schnitt(a.Name2, 40));
    feldPflicht("Street", schnitt(a.Strasse, 40));
    feldPflicht("PCode", schnitt(a.PLZ, 10));
    feldPflicht("City", schnitt(a.Ort, 40));
    feld("Country", schnitt(a.Land, 3));
    feld("Contact", schnitt(a.Kontakt, 40));
    feld("Phone", schnitt(a.Telefon, 20));
    feld("Email", schnitt(a.Email, 60));
    feld("VATID", schnitt(a.UStID, 20));
    zu("Address");
  }

  void summen(double betrag) {
    auf("Totals");
    feldPflicht("Total", dez(2, betrag));
    zu("Totals");
  }

  void mlText(std::string_view name, std::string_view text) {
    std::vector<std::string> absaetze;
    for (const std::string& z : split(text, '\n')) {
      std::string zt = anschrift::trimLeer(z);
      if (!zt.empty()) absaetze.push_back(std::move(zt));
    }
    if (absaetze.empty()) {
      zeile("<" + std::string(name) + "/>");
      return;
    }
    auf(name);
    for (const std::string& zt : absaetze) textZeile("<p><span>", zt, "</span></p>");
    zu(name);
  }

  // GAEB DA XML sets no length to a short text (the 70 characters were
  // GAEB 90's): it is written whole, as the client's file had it.
  void outline(std::string_view kurz, std::string_view kurzXML) {
    auf("OutlineText");
    auf("OutlTxt");
    if (!kurzXML.empty()) {
      auf("TextOutlTxt");
      roh(kurzXML);
      zu("TextOutlTxt");
    } else {
      mlText("TextOutlTxt", anschrift::trimLeer(replaceAll(std::string(kurz), "\n", " ")));
    }
    zu("OutlTxt");
    zu("OutlineText");
  }

  // The client's own markup, one piece on a line.
  void roh(std::string_view xml) {
    if (!xml.empty()) zeile(xml);
  }

  // Long text and short text of an item, note or sub-description, always
  // in the nesting Description/CompleteText of the client's files.
  void texte(std::string_view kurz, std::string_view kurzXML, std::string_view lang, std::string_view textXML) {
    auf("Description");
    auf("CompleteText");
    if (!textXML.empty()) {
      auf("DetailTxt");
      roh(textXML);
      zu("DetailTxt");
    } else if (!leer(lang)) {
      auf("DetailTxt");
      mlText("Text", lang);
      zu("DetailTxt");
    }
    outline(kurz, kurzXML);
    zu("CompleteText");
    zu("Description");
  }

  void beschreibung(const Knoten& k) {
    if (p_.bieterNur) {
      if (k.Bieter.empty()) return;
      auf("Description");
      auf("CompleteText");
      auf("DetailTxt");
      for (const Bieterangabe& b : k.Bieter) {
        std::string text = anschrift::trimLeer(b.Text);
        auf("TextComplement", {{"Kind", "Bidder"}, {"MarkLbl", b.Marke}, {"ID", b.ID}, {"Empty", text.empty() ? "Yes" : ""}});
        auf("ComplBody");
        bool erste = true;
        for (const std::string& z : split(text, '\n')) {
          if (!erste) zeile("<br/>");
          erste = false;
          std::string zt = anschrift::trimLeer(z);
          if (!zt.empty()) textZeile("<span>", zt, "</span>");
        }
        zu("ComplBody");
        zu("TextComplement");
      }
      zu("DetailTxt");
      zu("CompleteText");
      zu("Description");
      return;
    }
    if (!p_.texte) return;
    texte(k.Kurztext, k.KurzXML, k.Langtext, k.TextXML);
  }

  // Each sub-description with its number and partial quantity; its texts
  // where the phase carries texts.
  void unter(const Knoten& k) {
    for (const Unterbeschreibung& u : k.Unter) {
      auf("SubDescr");
      feld("SubDNo", u.Nr);
      if (u.HatMenge) feldPflicht("Qty", dez(3, u.Menge));
      if (!p_.bieterNur) feld("QU", u.Einheit);
      if (p_.texte) texte(u.Kurztext, u.KurzXML, u.Langtext, u.TextXML);
      zu("SubDescr");
    }
  }

  // Alternative group and serial number, in every phase, so that a file
  // read again keeps the group and its base position.
  void alternative(const Knoten& k) {
    feld("ALNGroupNo", k.AltGruppe);
    if (!anschrift::trimLeer(k.AltGruppe).empty()) feld("ALNSerNo", k.AltNr);
  }

  // A markup item: its rate is the bidder's (or the planner's in a cost
  // estimate); from the bid on with the amount it marks up (ITMarkup, the
  // positions before it) and its own amount.
  void zuschlag(const Knoten& k, double basis) {
    auf("MarkupItem", {{"ID", id(k.ID, "I")}, {"RNoPart", k.RNoPart}, {"RNoIndex", k.RNoIndex}});
    if (p_.bepreist && k.Zuschlag != 0) feldPflicht("Markup", zahlText(k.Zuschlag));
    if (p_.bepreist && p_.preise && !k.NichtAngeboten && phase_ >= "84" && (k.Zuschlag != 0 || k.GP != 0)) {
      feldPflicht("ITMarkup", dez(2, basis));
      feldPflicht("IT", dez(2, k.GP));
    }
    if (p_.texte) roh(k.ExtraXML);
    beschreibung(k);
    zu("MarkupItem");
  }

  void hinweis(const Knoten& k) {
    auf("Remark", {{"ID", id(k.ID, "R")}});
    beschreibung(k);
    zu("Remark");
  }

  void position(const Knoten& k) {
    auf("Item", {{"ID", id(k.ID, "I")}, {"RNoPart", k.RNoPart}, {"RNoIndex", k.RNoIndex}});
    if (p_.bieterNur) {
      alternative(k);
      if (k.MengeOffen && k.Menge > 0) feldPflicht("Qty", dez(3, k.Menge));
    } else {
      feld("Provis", k.Bedarf);
      alternative(k);
      if (k.Pauschal) feldPflicht("LumpSumItem", "Yes");
      if (!k.MengeOffen || p_.preise) feldPflicht("Qty", dez(3, k.Menge));
      else feldPflicht("QtyTBD", "Yes");
      feldPflicht("QU", schnitt(firstNonEmpty({k.Einheit, "St"}), 20));
    }
    // A position without a price is not offered at zero: it has no unit
    // price and no total at all.
    if (p_.bepreist && p_.preise && !k.NichtAngeboten && (k.HatEP || k.EP != 0 || k.GP != 0)) {
      feldPflicht("UP", dez(2, k.EP));
      // An alternative is offered by its unit price alone: a total would
      // count in the client's comparison of bids.
      if (!k.Alternative) feldPflicht("IT", dez(2, k.GP));
    }
    if (p_.texte) roh(k.ExtraXML);
    beschreibung(k);
    unter(k);
    zu("Item");
  }

  void bereich(const Knoten& k) {
    auf("BoQCtgy", {{"ID", id(k.ID, "C")}, {"RNoPart", k.RNoPart}});
    if (p_.lblTx && !k.KurzXML.empty()) {
      auf("LblTx");
      roh(k.KurzXML);
      zu("LblTx");
    } else if (p_.lblTx) {
      mlText("LblTx", k.Kurztext);
    }
    if (p_.texte) roh(k.ExtraXML);
    auf("BoQBody");
    koerper(k.Kinder);
    zu("BoQBody");
    if (p_.summen && p_.bepreist && bepreist(k.Kinder)) summen(bereichSumme(k.Kinder));
    zu("BoQCtgy");
  }

  void koerper(const std::vector<Knoten>& liste) {
    bool mitBereichen = false;
    for (const Knoten& k : liste) mitBereichen = mitBereichen || k.Art == "bereich";
    if (mitBereichen) {
      // Items beside categories have no place in the file's structure.
      for (const Knoten& k : liste) {
        if (k.Art == "bereich") bereich(k);
        else if (k.Art == "hinweis" && p_.hinweise) hinweis(k);
      }
      return;
    }
    if (liste.empty()) return;
    auf("Itemlist");
    // What a markup item marks up: the positions before it in its list.
    double basis = 0;
    for (const Knoten& k : liste) {
      if (k.Art == "hinweis") {
        if (p_.hinweise) hinweis(k);
      } else if (k.Art == "zuschlag") {
        zuschlag(k, runden(2, basis));
      } else {
        position(k);
        if (k.Summenwirksam()) basis += k.GP;
      }
    }
    zu("Itemlist");
  }

  const std::string& phase() const { return phase_; }
  const profil& prof() const { return p_; }

 private:
  std::string phase_;
  profil p_;
  int tiefe_ = 0;
  std::unordered_set<std::string> benutzt_;
  int zaehler_ = 0;
};

}  // namespace

std::string Schreiben(const Dokument& d, std::string_view phaseIn, std::string_view versionIn) {
  std::string phase = toUpper(phaseIn);
  if (!phase.empty() && phase[0] == 'X') phase.erase(0, 1);
  std::string version = versionIn == "3.2" ? "3.2" : "3.3";
  profil p{};
  if (!profilFuer(phase, p)) throw Invalid("GAEB-Phase X" + phase + " kann nicht geschrieben werden");
  std::string versDate = version == "3.2" ? "2013-10" : "2021-05";

  std::string jetzt = uhr::zeitText(uhr::jetzt(), "%Y-%m-%d %H:%M:%S");
  std::string datum = jetzt.substr(0, 10), zeit = jetzt.size() >= 19 ? jetzt.substr(11, 8) : "";
  std::string cur = anschrift::trimLeer(d.Waehrung);
  if (cur.empty() || cur == "\u20AC") cur = "EUR";
  std::string curLbl = cur == "EUR" ? "Euro" : cur == "CHF" ? "Schweizer Franken" : cur;
  bool p84 = phase == "84";

  schreiber s(phase, p);
  s.out.reserve(4096);
  s.zeile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  std::string ns = "http://www.gaeb.de/GAEB_DA_XML/DA" + phase + "/" + version;
  s.auf("GAEB", {{"xmlns", ns}});
  s.auf("GAEBInfo");
  s.feldPflicht("Version", version);
  s.feldPflicht("VersDate", versDate);
  s.feldPflicht("Date", datum);
  s.feldPflicht("Time", zeit);
  s.feldPflicht("ProgSystem", "KontorBuchhaus " + sysinfo::Programmversion());
  s.feldPflicht("ProgName", "KontorBuchhaus");
  s.zu("GAEBInfo");

  std::string namePrj = schnitt(firstNonEmpty({d.Projekt, d.LVName, "Leistungsverzeichnis"}), 60);
  s.auf("PrjInfo");
  s.feldPflicht("NamePrj", namePrj);
  s.feld("LblPrj", schnitt(d.ProjektBz, 250));
  if (!p84) {
    s.feld("Cur", cur);
    s.feld("CurLbl", curLbl);
  }
  // What the client's file had beyond that, where the phase carries the
  // client's texts.
  auto extra = [&](const char* block) {
    if (!p.texte) return;
    if (auto it = d.ExtraXML.find(block); it != d.ExtraXML.end()) s.roh(it->second);
  };
  extra("PrjInfo");
  s.zu("PrjInfo");

  s.auf("Award");
  s.feldPflicht("DP", phase);
  s.auf("AwardInfo");
  s.feld("BoQID", d.BoQID);
  s.feld("Cur", cur);
  s.feld("CurLbl", curLbl);
  if (phase == "86" || phase == "89") s.feld("ContrNo", d.Vertragsnr);
  extra("AwardInfo");
  s.zu("AwardInfo");
  if (p.own && (!d.Auftraggeber.Leer() || !anschrift::trimLeer(d.Vergabenummer).empty())) {
    s.auf("OWN");
    if (!d.Auftraggeber.Leer()) s.adresse(d.Auftraggeber);
    s.feld("AwardNo", d.Vergabenummer);
    s.zu("OWN");
  }
  if (p.ctr && (p.ctrPflicht || !d.Bieter.Leer())) {
    s.auf("CTR");
    s.adresse(d.Bieter);
    s.zu("CTR");
  }

  extra("Award");
  s.auf("BoQ", {{"ID", s.id(d.BoQXMLID, "B")}});
  s.auf("BoQInfo");
  s.feldPflicht("Name", schnitt(firstNonEmpty({d.LVName, "LV"}), 20));
  if (!p84) {
    s.feldPflicht("LblBoQ", schnitt(firstNonEmpty({d.LVBez, d.LVName, namePrj}), 60));
    s.feldPflicht("Date", datum);
    s.feldPflicht("OutlCompl", "AllTxt");
  }
  std::vector<Stufe> stufen = d.Gliederung.empty() ? gliederungAus(d) : d.Gliederung;
  for (const Stufe& st : stufen) {
    s.auf("BoQBkdn");
    s.feld("Type", st.Typ);
    if (!p84) s.feld("LblBoQBkdn", st.Label);
    s.feldPflicht("Length", std::to_string(st.Laenge));
    s.feldPflicht("Num", st.Num ? "Yes" : "No");
    s.roh(st.ExtraXML);  // the level's alignment and the like: the outline stays the client's
    s.zu("BoQBkdn");
  }
  extra("BoQInfo");
  if (p.summen && p.bepreist && bepreist(d.Knoten)) s.summen(d.Summe());
  s.zu("BoQInfo");
  s.auf("BoQBody");
  s.koerper(d.Knoten);
  s.zu("BoQBody");
  s.zu("BoQ");
  s.zu("Award");
  s.zu("GAEB");
  return std::move(s.out);
}

}  // namespace kh::gaeb
