// The document as an e-invoice sees it: amounts in the invoice's own sign,
// lines, document-level allowances, the VAT breakdown per category and rate,
// parties and payment; and the check of the mandatory data.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "anschrift/anschrift.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/stamm/elektronische_adresse.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/belege/steuerkategorien.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "erechnung/erechnung_intern.h"
#include "money/money.h"

namespace kh::erechnung::intern {

std::string betrag(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", money::RoundN(v, 2));
  std::string s = buf;
  return s == "-0.00" ? "0.00" : s;
}

std::string menge(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", money::RoundN(v, 4));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string datumISO(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

std::string datum102(const std::string& s) {
  std::string out;
  for (char c : datumISO(s))
    if (c != '-') out += c;
  return out;
}

std::string fertig(xrBuilder& x) {
  if (auto f = x.flush(); !f.empty()) throw Error("XML konnte nicht geschrieben werden: " + f);
  return x.take();
}

void ublAnschrift(xrBuilder& x, const std::string& strasse, const std::string& ort, const std::string& plz,
                  const std::string& land) {
  x.start("cac:PostalAddress");
  if (!strasse.empty()) x.cbc("StreetName", strasse);
  if (!ort.empty()) x.cbc("CityName", ort);
  if (!plz.empty()) x.cbc("PostalZone", plz);
  x.start("cac:Country");
  x.cbc("IdentificationCode", land.empty() ? "DE" : land);
  x.end("cac:Country");
  x.end("cac:PostalAddress");
}

void ublSteuerschema(xrBuilder& x, const std::string& id, const char* schema) {
  x.start("cac:PartyTaxScheme");
  x.cbc("CompanyID", id);
  x.start("cac:TaxScheme");
  x.cbc("ID", schema);
  x.end("cac:TaxScheme");
  x.end("cac:PartyTaxScheme");
}

void ublAnlagen(xrBuilder& x, const std::vector<betriebe::EAnlage>& anlagen) {
  for (const auto& a : anlagen) {
    x.start("cac:AdditionalDocumentReference");
    x.cbc("ID", a.ID);
    x.cbc("DocumentDescription", a.Beschreibung);
    if (!a.Daten.empty()) {
      x.start("cac:Attachment");
      x.cbc("EmbeddedDocumentBinaryObject", base64Encode(a.Daten), {{"mimeCode", a.MimeType}, {"filename", a.DateiName}});
      x.end("cac:Attachment");
    }
    x.end("cac:AdditionalDocumentReference");
  }
}

namespace {

std::string wert(const std::optional<std::string>& o) { return trim(o.value_or("")); }

std::string landCode(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return "DE";
  auto [code, ok] = anschrift::Land(t);
  return ok ? code : toUpper(t);
}

// The line's category as the e-invoice names it: normalised, an empty one
// derived from the scheme, and the rate deciding between "S" and "Z".
std::string xrKategorie(const betriebe::DocumentItem& it, const std::string& schema) {
  std::string k = betriebe::steuerKategorieNormalisieren(it.TaxCategory);
  if (k.empty()) {
    if (schema == "export") k = "G";
    else if (schema == "intra_eu") k = "K";
    else if (schema == "reverse_charge") k = "AE";
    else if (schema == "small_business") k = "E";
    else k = "S";
  }
  if (k == "S" && money::RoundN(it.TaxRate, 2) == 0) k = "Z";
  if (k == "Z" && money::RoundN(it.TaxRate, 2) != 0) k = "S";
  return k;
}

// Exemption reason text and code of a category that carries no VAT.
std::pair<std::string, std::string> befreiung(const std::string& kat, const betriebe::Document& d) {
  const std::string eigener = wert(d.VatExemptReason);
  auto mit = [&](std::string text, std::string code) {
    return std::pair{eigener.empty() ? std::move(text) : eigener, std::move(code)};
  };
  if (kat == "AE") return mit("Steuerschuldnerschaft des Leistungsempfängers", "VATEX-EU-AE");
  if (kat == "K") return mit("Steuerfreie innergemeinschaftliche Lieferung", "VATEX-EU-IC");
  if (kat == "G") return mit("Steuerfreie Ausfuhrlieferung", "VATEX-EU-G");
  if (kat == "O") return mit("Im Inland nicht steuerbare Leistung", "VATEX-EU-O");
  if (kat == "E") {
    if (d.TaxScheme == "small_business") return mit("Kleinunternehmer gemäß § 19 UStG", "");
    if (d.TaxScheme == "margin_scheme") return mit("Differenzbesteuerung gemäß § 25a UStG", "");
    return mit("Steuerbefreite Leistung", "");
  }
  return {};
}

bool istLastschrift(const std::string& zahlart) {
  static const std::set<std::string> l{"direct_debit", "lastschrift", "sepa_lastschrift", "sepa_direct_debit",
                                       "debit"};
  return l.count(toLower(trim(zahlart))) > 0;
}

std::string zahlungsmittelcode(const std::string& zahlweise) {
  const std::string z = toLower(trim(zahlweise));
  auto hat = [&](const char* teil) { return z.find(teil) != std::string::npos; };
  if (istLastschrift(z)) return "59";
  if (z == "cash" || z == "bar") return "10";
  // Card payments (also at the card terminal). The card codes 48, 54 and 55
  // demand the card's number (BG-18), which an invoice written before the
  // payment does not know: a card payment is a mutually defined means,
  // named in words.
  if (hat("card") || hat("karte") || z == "sumup") return "ZZZ";
  // Payment services on the internet.
  if (hat("paypal") || hat("stripe") || hat("apple_pay") || hat("google_pay") || hat("amazon_pay")) return "68";
  if (z == "credit" || z == "verrechnung") return "97";
  return "58";
}

std::string kaeuferName(const betriebe::Customer& k) {
  if (!wert(k.CompanyName).empty()) return wert(k.CompanyName);
  if (!wert(k.LastName).empty()) return trim(wert(k.FirstName) + " " + wert(k.LastName));
  return trim(k.DisplayName());
}

// The buyer's electronic address: the document's Leitweg-ID before the
// customer's, then the customer's own address, VAT id or e-mail.
std::pair<std::string, std::string> kaeuferEAdresse(const betriebe::Document& d, const betriebe::Customer& k) {
  betriebe::KundeAdressfelder kf{wert(k.ElectronicAddress), wert(k.ElectronicAddressScheme),
                                 wert(d.LeitwegID).empty() ? wert(k.LeitwegID) : wert(d.LeitwegID),
                                 wert(k.VatID), wert(k.BillingEmail), wert(k.Email)};
  return betriebe::ElektronischeAdresseKunde(&kf);
}

std::string ohneLeer(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += c;
  return toUpper(o);
}

std::string datumDE(const std::string& iso) {
  const std::string t = datumISO(iso);
  if (t.size() != 10) return t;
  return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
}

// An amount as the PDF prints it: "10.000,00 EUR".
std::string geldDE(double v, const std::string& waehrung) {
  char b[48];
  std::snprintf(b, sizeof b, "%.2f", std::abs(money::RoundN(v, 2)));
  std::string ganz(b), rest;
  const size_t punkt = ganz.find('.');
  rest = ganz.substr(punkt + 1);
  ganz = ganz.substr(0, punkt);
  std::string mit;
  for (size_t i = 0; i < ganz.size(); ++i) {
    if (i > 0 && (ganz.size() - i) % 3 == 0) mit += '.';
    mit += ganz[i];
  }
  return (v < -0.004 ? "-" : "") + mit + "," + rest + " " + waehrung;
}

std::string satzDE(double satz) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", money::RoundN(satz, 2));
  std::string t(b);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

}  // namespace

}  // namespace kh::erechnung::intern

namespace kh::erechnung {

std::vector<FehlendeKaeuferangabe> FehlendeKaeuferangaben(const betriebe::Document& d, const betriebe::Customer& k) {
  using intern::wert;
  std::vector<FehlendeKaeuferangabe> fehlt;
  if (intern::kaeuferName(k).empty()) fehlt.push_back({"Name des Käufers", "Firma oder Nachname"});
  if (wert(k.ZipCode).empty()) fehlt.push_back({"Postleitzahl des Käufers", "PLZ"});
  if (wert(k.City).empty()) fehlt.push_back({"Ort des Käufers", "Ort"});
  if (intern::kaeuferEAdresse(d, k).second.empty()) fehlt.push_back({"elektronische Adresse des Käufers", "E-Mail"});
  return fehlt;
}

std::vector<std::string> FehlendeVerkaeuferangaben(const betriebe::Betrieb& v) {
  using intern::wert;
  std::vector<std::string> fehlt;
  if (trim(wert(v.LegalName).empty() ? v.Name : wert(v.LegalName)).empty()) fehlt.push_back("Name des Verkäufers");
  if (wert(v.PostalCode).empty()) fehlt.push_back("Postleitzahl des Verkäufers");
  if (wert(v.City).empty()) fehlt.push_back("Ort des Verkäufers");
  if (wert(v.Phone).empty()) fehlt.push_back("Telefonnummer des Verkäufers (Kontakt)");
  if (wert(v.Email).empty()) fehlt.push_back("E-Mail-Adresse des Verkäufers (Kontakt)");
  if (betriebe::ElektronischeAdresseBetrieb(&v).second.empty()) fehlt.push_back("elektronische Adresse des Verkäufers");
  return fehlt;
}

}  // namespace kh::erechnung

namespace kh::erechnung::intern {

XRDaten xrDaten(const betriebe::Document& d, const betriebe::Betrieb& v, const betriebe::Customer& k,
                const std::string& adresse) {
  XRDaten x;
  x.D = &d;
  std::vector<std::string> fehlt;

  // A credit note is stored with negative amounts; the e-invoice states it
  // with positive ones under its own type.
  double summe = 0;
  for (const auto& it : d.Items) summe += it.LineNet;
  const bool gutschriftTyp = d.DocumentType == "credit_note";
  const double vz = gutschriftTyp && summe < 0 ? -1.0 : 1.0;
  x.Gutschrift = gutschriftTyp;
  // A down payment asks for money before the work is done: a partial
  // invoice, not a finished sale.
  const bool anzahlung = d.DocumentType == "invoice" && d.InvoiceKind == "down_payment";
  x.Typcode = gutschriftTyp ? "381" : d.DocumentType == "self_billing" ? "389" : anzahlung ? "326" : "380";

  x.Nummer = trim(d.DocumentNumber);
  if (x.Nummer.empty()) fehlt.push_back("Belegnummer");
  x.Datum = datumISO(d.DocumentDate);
  if (x.Datum.size() != 10) fehlt.push_back("Belegdatum");
  x.Faellig = datumISO(d.DueDate.value_or(""));
  x.Waehrung = toUpper(trim(d.Currency));
  if (x.Waehrung.empty()) x.Waehrung = "EUR";
  x.Bestellung = wert(d.OrderNumber);
  x.Vertrag = wert(d.ContractNumber);
  x.VorgaengerNummer = wert(d.ParentDocumentNumber);
  x.VorgaengerDatum = datumISO(d.ParentDocumentDate.value_or(""));
  x.ZeitraumVon = datumISO(d.ServiceDateFrom.value_or(""));
  x.ZeitraumBis = datumISO(d.ServiceDateTo.value_or(""));
  if (x.ZeitraumVon.empty() != x.ZeitraumBis.empty()) {
    // a period needs both ends: a single date is the date of supply
    x.Lieferdatum = x.ZeitraumVon.empty() ? x.ZeitraumBis : x.ZeitraumVon;
    x.ZeitraumVon.clear();
    x.ZeitraumBis.clear();
  }
  if (x.Lieferdatum.empty()) x.Lieferdatum = datumISO(d.DeliveryDate.value_or(""));
  if (x.Lieferdatum.empty() && x.ZeitraumVon.empty()) x.Lieferdatum = x.Datum;
  if (anzahlung) {
    // No date of supply for work not yet performed: the note names the day
    // the money came in when known, otherwise the planned period as such.
    // The planned period is the period the down payment is asked for: it
    // stands as the invoicing period (BG-14), which the receiving side
    // reads instead of a date of supply.
    const std::string sv = datumISO(d.ServiceDateFrom.value_or("")), sb = datumISO(d.ServiceDateTo.value_or(""));
    const std::string planVon = sv.empty() ? sb : sv, planBis = sb.empty() ? sv : sb;
    std::string hinweis = "Abschlagsrechnung";
    if (!d.Payments.empty()) {
      hinweis += " – Zahlung vereinnahmt am " + datumDE(d.Payments.front().Date) + ".";
    } else if (!x.ZeitraumVon.empty() || !x.Lieferdatum.empty()) {
      const std::string von = x.ZeitraumVon.empty() ? x.Lieferdatum : x.ZeitraumVon;
      const std::string bis = x.ZeitraumBis.empty() || x.ZeitraumBis == von ? "" : x.ZeitraumBis;
      hinweis += " – die Leistung ist noch nicht erbracht; geplanter Leistungszeitraum: " + datumDE(von) +
                 (bis.empty() ? "" : " – " + datumDE(bis)) + ".";
    } else {
      hinweis += " – die Leistung ist noch nicht erbracht.";
    }
    x.Hinweise.push_back(hinweis);
    x.Lieferdatum.clear();
    x.ZeitraumVon = planVon;
    x.ZeitraumBis = planBis;
  }
  // A final invoice names each down payment it deducts (BG-3) and what it
  // deducted, net and VAT per rate, as its PDF does: a recipient who booked
  // the down payments books only the rest.
  for (const auto& a : d.Anzahlungen) {
    if (trim(a.Nummer).empty()) continue;
    x.Bezuege.push_back({trim(a.Nummer), datumISO(a.Datum)});
    std::string h = "Abzug Anzahlung " + trim(a.Nummer);
    if (!a.Datum.empty()) h += " vom " + datumDE(a.Datum);
    // Net and VAT per rate of the down payment (§ 14 Abs. 5 UStG).
    std::vector<betriebe::AnzahlungsTeil> teile = a.Teile;
    if (teile.empty()) teile.push_back({a.Satz, a.Netto, a.USt});
    std::string proSatz;
    for (const auto& t : teile) {
      if (!proSatz.empty()) proSatz += "; ";
      proSatz += "netto " + geldDE(t.Netto, x.Waehrung) + ", USt " + satzDE(t.Satz) + " %: " + geldDE(t.USt, x.Waehrung);
    }
    h += ": " + geldDE(a.Brutto(), x.Waehrung) + " (" + proSatz + ")";
    if (a.OffenerRest() >= 0.005)
      h += "; nicht gezahlter Rest " + geldDE(a.OffenerRest(), x.Waehrung) +
           " ist in dieser Schlussrechnung enthalten, auf die Anzahlungsrechnung ist nichts mehr zu zahlen";
    x.Hinweise.push_back(h + ".");
  }

  // Buyer reference: the Leitweg-ID of the public buyer, else the buyer's own reference.
  x.Referenz = wert(d.LeitwegID);
  if (x.Referenz.empty()) x.Referenz = wert(k.LeitwegID);
  if (x.Referenz.empty()) x.Referenz = wert(d.Reference);
  if (x.Referenz.empty()) x.Referenz = x.Bestellung;
  if (x.Referenz.empty()) x.Referenz = trim(k.CustomerNumber);
  if (x.Referenz.empty()) fehlt.push_back("Leitweg-ID oder Referenz des Käufers");

  // Seller.
  auto& s = x.Verkaeufer;
  s.Name = trim(wert(v.LegalName).empty() ? v.Name : wert(v.LegalName));
  s.Handelsname = trim(v.Name) != s.Name ? trim(v.Name) : "";
  s.Strasse = wert(v.AddressLine1);
  s.PLZ = wert(v.PostalCode);
  s.Ort = wert(v.City);
  s.Land = landCode(v.Country);
  s.UStID = betriebe::normUstID(wert(v.VatID));
  s.Steuernummer = wert(v.TaxNumber);
  std::tie(s.EAdresseSchema, s.EAdresse) = betriebe::ElektronischeAdresseBetrieb(&v);
  s.KontaktName = wert(v.ContactName);
  if (s.KontaktName.empty()) s.KontaktName = s.Name;
  s.Telefon = wert(v.Phone);
  s.Email = wert(v.Email);
  for (auto& f : FehlendeVerkaeuferangaben(v)) fehlt.push_back(std::move(f));

  // Buyer.
  auto& b = x.Kaeufer;
  b.Name = kaeuferName(k);
  b.Strasse = trim(split(adresse, '\n').empty() ? "" : split(adresse, '\n').front());
  b.PLZ = wert(k.ZipCode);
  b.Ort = wert(k.City);
  b.Land = landCode(k.AddrCountry.value_or(""));
  b.UStID = betriebe::normUstID(wert(k.VatID));
  b.Steuernummer = wert(k.TaxNumber);
  std::tie(b.EAdresseSchema, b.EAdresse) = kaeuferEAdresse(d, k);
  for (auto& f : FehlendeKaeuferangaben(d, k)) fehlt.push_back(std::move(f.Text));

  // Lines; a line of negative amount (a discount line) becomes a
  // document-level allowance, since a price may not be negative.
  int64_t nr = 0;
  std::map<std::pair<std::string, std::string>, XRSteuer> gruppen;
  std::vector<std::pair<std::string, std::string>> reihenfolge;
  auto gruppe = [&](const std::string& kat, double satz) -> XRSteuer& {
    auto key = std::pair{kat, betriebe::satzSchluessel(satz)};
    auto it = gruppen.find(key);
    if (it == gruppen.end()) {
      reihenfolge.push_back(key);
      XRSteuer g;
      g.Kategorie = kat;
      g.Satz = money::RoundN(satz, 2);
      std::tie(g.Grund, g.GrundCode) = befreiung(kat, d);
      it = gruppen.emplace(key, g).first;
    }
    return it->second;
  };
  betriebe::Document vorzeichen;  // the lines in the invoice's sign, for the VAT per rate
  // The line amounts in cents as the document prints them: each rate's
  // lines add up to its net in cents, the cents of rounding on the lines
  // the document gives them (never each line rounded on its own, which
  // misses the booked totals of lines priced in fractions of a cent).
  std::vector<betriebe::DocumentItem> gedruckt = d.Items;
  betriebe::zeilenbetraegeSetzen(gedruckt);
  for (size_t i = 0; i < d.Items.size(); ++i) {
    const betriebe::DocumentItem& it = d.Items[i];
    betriebe::DocumentItem z = it;
    z.LineNet *= vz;
    z.LineTax *= vz;
    z.LineGross *= vz;
    z.Quantity *= vz;
    z.DiscountAmount *= vz;
    vorzeichen.Items.push_back(z);
    const std::string kat = xrKategorie(it, d.TaxScheme);
    const double netto = money::RoundN(gedruckt[i].Betrag * vz, 2);
    if (netto < 0) {
      XRAbschlag a;
      a.Betrag = -netto;
      a.Grund = trim(it.Name).empty() ? "Rabatt" : trim(it.Name);
      a.Kategorie = kat;
      a.Satz = money::RoundN(it.TaxRate, 2);
      x.Abschlaege.push_back(a);
      gruppe(kat, it.TaxRate).Basis -= a.Betrag;
      continue;
    }
    XRPosition p;
    p.Zeile = &it;
    p.Nummer = ++nr;
    p.Menge = z.Quantity;
    p.Netto = netto;
    p.Kategorie = kat;
    p.Satz = money::RoundN(it.TaxRate, 2);
    p.Einheit = wert(it.UnitCode).empty() ? "C62" : toUpper(wert(it.UnitCode));
    // The net price follows from the line, so that price times quantity
    // matches the line amount after its discount.
    p.Preis = std::abs(p.Menge) > 1e-9 ? money::RoundN(netto / p.Menge, 4) : std::abs(z.UnitPriceNet);
    if (p.Preis < 0) {
      p.Preis = -p.Preis;
      p.Menge = -p.Menge;
    }
    if (std::abs(p.Menge) < 1e-9) p.Preis = 0;
    x.Positionen.push_back(p);
    x.SummeZeilen += netto;
    gruppe(kat, it.TaxRate).Basis += netto;
  }
  if (x.Positionen.empty()) fehlt.push_back("mindestens eine Position");

  // A global discount not yet turned into lines: split over the rates as the
  // totals do, the largest rate first, the last share taking the rest.
  std::map<std::string, double> anteile;
  double rabatt = 0;
  const std::string rtyp = wert(d.GlobalDiscountType);
  if ((rtyp == "percent" || rtyp == "absolute") && d.GlobalDiscountValue > 0) {
    const auto summen = betriebe::belegsummenBerechnen(vorzeichen.Items);
    double nraw = 0;
    for (const auto& z : vorzeichen.Items) nraw += z.LineNet;
    if (nraw > 0) rabatt = betriebe::globalDiscountNet(rtyp, d.GlobalDiscountValue, nraw, summen.Steuer, summen.Brutto);
    if (rabatt > 0.004) {
      std::vector<const betriebe::steuerGruppe*> pos;
      for (const auto& g : summen.Gruppen)
        if (g.Netto4 > 0) pos.push_back(&g);
      std::sort(pos.begin(), pos.end(), [](auto* a, auto* b) { return a->satzH > b->satzH; });
      double gegeben = 0;
      for (size_t i = 0; i < pos.size(); ++i) {
        double anteil = i + 1 < pos.size()
                            ? money::RoundN(rabatt * ((double(pos[i]->Netto4) / 10000.0) / nraw), 2)
                            : money::RoundN(rabatt - gegeben, 2);
        gegeben += anteil;
        if (anteil <= 0.004) continue;
        const auto& erste = vorzeichen.Items[pos[i]->index.front()];
        XRAbschlag a;
        a.Betrag = anteil;
        a.Grund = rtyp == "percent" ? "Gesamtrabatt " + menge(d.GlobalDiscountValue) + " %" : "Gesamtrabatt";
        a.Kategorie = xrKategorie(erste, d.TaxScheme);
        a.Satz = money::RoundN(pos[i]->Satz, 2);
        x.Abschlaege.push_back(a);
        gruppe(a.Kategorie, a.Satz).Basis -= anteil;
        anteile[betriebe::satzSchluessel(a.Satz)] += anteil;
      }
    }
  }
  for (const auto& a : x.Abschlaege) x.SummeAbschlaege += a.Betrag;

  // VAT per rate as the document totals have it.
  const auto jeSatz = betriebe::xrSteuerJeSatz(vorzeichen, rabatt <= 0.004, anteile, false, rabatt);
  std::map<std::string, int> kategorienJeSatz;
  for (const auto& key : reihenfolge) kategorienJeSatz[key.second]++;
  for (const auto& key : reihenfolge) {
    XRSteuer g = gruppen.at(key);
    g.Basis = money::RoundN(g.Basis, 2);
    if (g.Satz != 0) {
      auto it = jeSatz.find(key.second);
      g.Steuer = kategorienJeSatz[key.second] == 1 && it != jeSatz.end() ? money::RoundN(it->second, 2)
                                                                         : money::RoundN(g.Basis * g.Satz / 100.0, 2);
    }
    x.Steuer += g.Steuer;
    x.Steuern.push_back(g);
  }
  x.SummeZeilen = money::RoundN(x.SummeZeilen, 2);
  x.SummeAbschlaege = money::RoundN(x.SummeAbschlaege, 2);
  x.Steuer = money::RoundN(x.Steuer, 2);
  x.Netto = money::RoundN(x.SummeZeilen - x.SummeAbschlaege + x.SummeZuschlaege, 2);
  x.Brutto = money::RoundN(x.Netto + x.Steuer, 2);
  x.Vorauszahlung = money::RoundN(std::max(0.0, d.PrepaidAmount * vz), 2);
  x.Zahlbetrag = money::RoundN(x.Brutto - x.Vorauszahlung, 2);

  // What the categories require of the parties.
  std::set<std::string> kats;
  for (const auto& g : x.Steuern) kats.insert(g.Kategorie);
  if (kats.count("O")) {
    // not taxable here: no VAT identifier may appear on either side
    s.UStID.clear();
    b.UStID.clear();
    if (s.Steuernummer.empty()) fehlt.push_back("Steuernummer des Verkäufers");
  } else if (s.UStID.empty() && s.Steuernummer.empty()) {
    fehlt.push_back("USt-IdNr. oder Steuernummer des Verkäufers");
  }
  if ((kats.count("K") || kats.count("G")) && s.UStID.empty()) fehlt.push_back("USt-IdNr. des Verkäufers");
  if (kats.count("K") && b.UStID.empty()) fehlt.push_back("USt-IdNr. des Käufers");
  x.LieferAnschrift = kats.count("K") > 0;
  if (kats.count("AE") && b.UStID.empty() && b.Steuernummer.empty()) fehlt.push_back("USt-IdNr. des Käufers");

  // Payment.
  const std::string zahlweise = d.PaymentMethod.value_or("");
  x.IBAN = ohneLeer(wert(v.BankIBAN));
  x.BIC = ohneLeer(wert(v.BankBIC));
  x.Kontoinhaber = wert(v.BankAccountHolder);
  x.Zahlart = zahlungsmittelcode(zahlweise);
  if (x.Zahlart == "ZZZ") x.ZahlartText = "Kartenzahlung";
  else if (x.Zahlart == "68") x.ZahlartText = "Online-Zahlungsdienst (" + trim(zahlweise) + ")";
  if (x.Zahlart == "59") {
    x.Glaeubiger = ohneLeer(wert(d.SepaCreditorID));
    x.Mandat = wert(d.SepaMandateReference);
    x.LastschriftIBAN = ohneLeer(wert(d.SepaMandateIBAN));
    if (x.Glaeubiger.empty()) fehlt.push_back("Gläubiger-Identifikationsnummer (SEPA)");
    if (x.Mandat.empty()) fehlt.push_back("Mandatsreferenz der SEPA-Lastschrift");
    if (x.LastschriftIBAN.empty()) fehlt.push_back("IBAN des belasteten Kontos");
  } else if (x.Zahlart == "58") {
    if (x.IBAN.empty()) fehlt.push_back("IBAN des Verkäufers (Überweisung)");
  }

  std::string bedingungen = trim(d.PaymentTerms.value_or(""));
  if (bedingungen.empty())
    bedingungen = x.Faellig.empty() ? "Zahlbar sofort ohne Abzug." : "Zahlbar bis " + datumDE(x.Faellig) + ".";
  // The cash discount in the fixed form that the receiving systems read.
  if (d.SkontoPct > 0 && d.SkontoDays > 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "#SKONTO#TAGE=%lld#PROZENT=%.2f#", static_cast<long long>(d.SkontoDays),
                  money::RoundN(d.SkontoPct, 2));
    bedingungen += "\n" + std::string(buf) + "\n";
  }
  x.Zahlungsbedingungen = bedingungen;

  if (d.NotesCustomerEnabled && !wert(d.NotesCustomer).empty()) x.Hinweise.push_back(wert(d.NotesCustomer));
  if (d.AdditionalTextEnabled && !wert(d.AdditionalText).empty()) x.Hinweise.push_back(wert(d.AdditionalText));
  x.IstVersteuerung = d.IstTaxation;

  if (!fehlt.empty()) throw Error("E-Rechnung nicht möglich, es fehlt: " + join(fehlt, ", "));
  return x;
}

}  // namespace kh::erechnung::intern
