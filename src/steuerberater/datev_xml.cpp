// The DATEV XML receipt archive: "document.xml" (document archive format
// 5.0), one invoice document (invoice format 5.0) per receipt and its PDF
// where one can be had, packed into one ZIP. The XML is written line by
// line with a fixed layout.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"
#include "uploadpath/uploadpath.h"
#include "ziplimit/schreiben.h"

namespace kh::steuerberater {

namespace {

constexpr const char* kNsDokument = "http://xml.datev.de/bedi/tps/document/v05.0";
constexpr const char* kNsRechnung = "http://xml.datev.de/bedi/tps/invoice/v050";
constexpr const char* kNsXsi = "http://www.w3.org/2001/XMLSchema-instance";

std::string attr(const std::string& name, const std::string& wert) { return " " + name + "=\"" + xe(wert) + "\""; }

std::string zeile(int einzug, const std::string& text) { return std::string(static_cast<size_t>(einzug), ' ') + text + "\n"; }

// The stored file when it can be read; the archive reads it only when it is
// written, in pieces.
std::optional<std::string> lesbareDatei(const std::string& uploads, const std::string& pfad) {
  std::string voll = uploadpath::Resolve(uploads, pfad).string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(voll, ec)) return std::nullopt;
  std::ifstream in(voll, std::ios::binary);
  if (!in) return std::nullopt;
  return voll;
}

std::optional<std::string> dateiLesen(const std::string& uploads, const std::string& pfad) {
  std::ifstream in(uploadpath::Resolve(uploads, pfad), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Hands out unique entry names; every name handed out counts, so a suffixed
// name can never be handed out twice either.
struct namensZaehler {
  std::map<std::string, int> anzahl;
  std::set<std::string> vergeben;
  std::string eindeutig(const std::string& name) {
    if (vergeben.insert(name).second) {
      anzahl[name] = 1;
      return name;
    }
    int& n = anzahl[name];
    for (;;) {
      ++n;
      std::string kandidat = name + "_" + std::to_string(n);
      if (vergeben.insert(kandidat).second) return kandidat;
    }
  }
};

std::string sauber(const std::string& nummer) {
  std::string out;
  std::string t = trim(nummer);
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      // one "-" per character, whatever its byte length
      size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      out += '-';
      i += n;
      continue;
    }
    bool ok = std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '(' || c == ')';
    out += ok ? static_cast<char>(c) : '-';
    ++i;
  }
  return out.empty() ? "Beleg" : out;
}

struct xmlPartei {
  std::string name, strasse, plz, ort, land, telefon, email, ustid, steuernr, iban, bic, bank, konto, id;

  std::string xml(const std::string& element, Ergebnis& e, const std::string& label) const {
    static const RE2 ustMuster("^[0-9A-Za-z. _]{1,15}$");
    static const RE2 mailMuster(R"(^[^@]+@(?:[^@.\s]+\.)+[^@.\s]{2,}$)");
    static const RE2 ibanMuster(R"(^[A-Z]{2}\d\d[A-Za-z0-9]{11,30}$)");
    static const RE2 bicMuster("^[A-Z]{6}[A-Z0-9]{2}([A-Z0-9]{3})?$");
    std::string out;
    std::string start = "<" + element;
    std::string ust = toUpper(ustid);
    if (RE2::FullMatch(ust, ustMuster)) start += attr("vat_id", ust);
    if (!steuernr.empty()) start += attr("tax_no", kuerzen(steuernr, 20));
    out += zeile(2, start + ">");
    std::string n = kuerzen(name, 50), p = kuerzen(plz, 10), o = kuerzen(ort, 30);
    if (n.empty() || p.empty() || o.empty()) {
      e.anschriftUnvollstaendig.push_back(label);
      if (n.empty()) n = "unbekannt";
      if (p.empty()) p = "-";
      if (o.empty()) o = "-";
    }
    std::string adr = "<address" + attr("name", n);
    if (!strasse.empty()) adr += attr("street", kuerzen(strasse, 41));
    adr += attr("zip", p) + attr("city", o);
    if (!land.empty()) adr += attr("country", kuerzen(land, 2));
    if (!telefon.empty()) adr += attr("phone", kuerzen(telefon, 20));
    if (!email.empty() && RE2::FullMatch(email, mailMuster)) adr += attr("email", kuerzen(email, 60));
    if (!id.empty()) adr += attr("party_id", kuerzen(id, 15));
    out += zeile(4, adr + "/>");
    std::string ib = toUpper(iban);
    if (RE2::FullMatch(ib, ibanMuster)) {
      std::string acc = "<account" + attr("bank_name", bank.empty() ? "Bank" : kuerzen(bank, 27)) + attr("iban", ib);
      std::string b = toUpper(bic);
      if (RE2::FullMatch(b, bicMuster)) acc += attr("swiftcode", b);
      acc += attr("bank_country", ib.substr(0, 2));
      out += zeile(4, acc + "/>");
    }
    std::string kt = trim(konto);
    if (!kt.empty() && kt.size() < 19 && std::all_of(kt.begin(), kt.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoll(kt) >= 10000)
      out += zeile(4, "<booking_info_bp" + attr("bp_account_no", std::to_string(std::stoll(kt))) + "/>");
    out += zeile(2, "</" + element + ">");
    return out;
  }
};

xmlPartei parteiBetrieb(const betriebe::Betrieb& b) {
  xmlPartei p;
  std::string legal = trim(b.LegalName.value_or(""));
  p.name = !legal.empty() ? legal : trim(b.Name);
  p.strasse = trim(b.AddressLine1.value_or(""));
  p.plz = trim(b.PostalCode.value_or(""));
  p.ort = trim(b.City.value_or(""));
  p.land = toUpper(trim(b.Country));
  p.telefon = trim(b.Phone.value_or(""));
  p.email = trim(b.Email.value_or(""));
  p.ustid = ohneLeerzeichen(b.VatID.value_or(""));
  p.steuernr = trim(b.TaxNumber.value_or(""));
  p.iban = ohneLeerzeichen(b.BankIBAN.value_or(""));
  p.bic = trim(b.BankBIC.value_or(""));
  p.bank = trim(b.BankName.value_or(""));
  return p;
}

std::string xmlAuftrag(const std::string& s) {
  std::string out;
  for (char c : trim(s)) {
    unsigned char u = static_cast<unsigned char>(c);
    bool ok = std::isalnum(u) || c == '$' || c == '%' || c == '&' || c == '*' || c == '+' || c == '-' || c == '.' ||
              c == '/';
    if (u >= 0x80) {
      if ((u & 0xC0) == 0x80) continue;  // one "-" per character
      ok = false;
    }
    out += ok ? c : '-';
  }
  return kuerzen(out, 30);
}

std::string xmlRechnungKopf(const std::string& typ, const std::string& datum, const std::string& lieferdatum,
                            const std::string& nummer, bool gutschrift, const std::string& auftrag,
                            const std::string& korrigiert) {
  std::string out = zeile(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  out += zeile(0, std::string("<invoice") + attr("xmlns", kNsRechnung) + attr("xmlns:xsi", kNsXsi) +
                      attr("version", "5.0") + attr("description", "DATEV Import invoices") +
                      attr("generator_info", "KontorBuchhaus") +
                      attr("xml_data", "Kopie nur zur Verbuchung berechtigt nicht zum Vorsteuerabzug") + ">");
  std::string info = "<invoice_info" + attr("invoice_date", kuerzen(datum, 10)) + attr("invoice_type", typ) +
                     attr("delivery_date", kuerzen(lieferdatum, 10)) + attr("invoice_id", belegfeld(nummer, 36));
  if (gutschrift && !korrigiert.empty()) info += attr("drawee_no", belegfeld(korrigiert, 36));
  std::string a = xmlAuftrag(auftrag);
  if (!a.empty()) info += attr("order_id", a);
  out += zeile(2, info + "/>");
  return out;
}

std::string xmlLieferzeitraum(const std::optional<std::string>& von, const std::optional<std::string>& bis) {
  if (!von || !bis || von->size() < 10 || bis->size() < 10) return "";
  return zeile(2, "<delivery_period" + attr("delivery_date_start", von->substr(0, 10)) +
                      attr("delivery_date_end", bis->substr(0, 10)) + "/>");
}

struct vorschlag {
  std::string konto, bu, text, kost;
};

std::string xmlPosition(const std::string& beschreibung, const std::string& produkt, const std::string& einheit,
                        const std::optional<vorschlag>& v, double menge, double preis, double netto, double steuer,
                        double satz) {
  std::string kurz = kuerzen(einzeilig(beschreibung), 40);
  std::string start = "<invoice_item_list" + attr("description_short", kurz.empty() ? "Position" : kurz) +
                      attr("quantity", xmlZahl(2, std::fabs(menge) < 0.005 ? 1 : menge));
  if (!produkt.empty()) start += attr("product_id", kuerzen(produkt, 40));
  if (!einheit.empty()) start += attr("order_unit", kuerzen(einheit, 40));
  if (std::fabs(preis) >= 0.001) start += attr("net_product_price", xmlZahl(3, preis));
  std::string out = zeile(2, start + ">");
  std::string pl = "<price_line_amount" + attr("tax", xmlZahl(2, satz)) + attr("currency", "EUR");
  if (std::fabs(netto) >= 0.005) pl += attr("net_price_line_amount", xmlZahl(2, netto));
  if (std::fabs(netto + steuer) >= 0.005) pl += attr("gross_price_line_amount", xmlZahl(2, netto + steuer));
  if (std::fabs(steuer) >= 0.005) pl += attr("tax_amount", xmlZahl(2, steuer));
  out += zeile(4, pl + "/>");
  if (v) {
    std::string kt = trim(v->konto);
    if (!kt.empty() && kt.size() < 19 &&
        std::all_of(kt.begin(), kt.end(), [](char c) { return c >= '0' && c <= '9'; }) && std::stoll(kt) > 0) {
      std::string ai = "<accounting_info" + attr("account_no", std::to_string(std::stoll(kt)));
      if (!v->bu.empty()) ai += attr("bu_code", v->bu);
      if (!v->kost.empty()) ai += attr("cost_category_id", kuerzen(v->kost, 36));
      ai += attr("booking_text", kuerzen(v->text, 60));
      out += zeile(4, ai + "/>");
    }
  }
  out += zeile(2, "</invoice_item_list>");
  return out;
}

template <class Z>
std::string xmlSummen(const std::vector<Z>& zeilen) {
  struct gruppe {
    double satz, netto = 0, steuer = 0;
  };
  std::vector<gruppe> gruppen;
  for (const auto& z : zeilen) {
    auto it = std::find_if(gruppen.begin(), gruppen.end(), [&](const gruppe& g) { return g.satz == z.Satz; });
    if (it == gruppen.end()) {
      gruppen.push_back({z.Satz});
      it = gruppen.end() - 1;
    }
    it->netto += z.Netto;
    it->steuer += z.Steuer;
  }
  double netto = 0, brutto = 0;
  for (const auto& g : gruppen) {
    netto += g.netto;
    brutto += g.netto + g.steuer;
  }
  std::string start = "<total_amount";
  if (std::fabs(netto) >= 0.005) start += attr("net_total_amount", xmlZahl(2, netto));
  start += attr("total_gross_amount_excluding_third-party_collection",
                xmlZahl(2, std::fabs(brutto) < 0.005 ? 0.01 : brutto)) +
           attr("currency", "EUR");
  std::string out = zeile(2, start + ">");
  for (const auto& g : gruppen) {
    std::string t = "<tax_line" + attr("tax", xmlZahl(2, g.satz)) + attr("currency", "EUR");
    if (std::fabs(g.netto) >= 0.005) t += attr("net_price_line_amount", xmlZahl(2, g.netto));
    if (std::fabs(g.netto + g.steuer) >= 0.005) t += attr("gross_price_line_amount", xmlZahl(2, g.netto + g.steuer));
    if (std::fabs(g.steuer) >= 0.005) t += attr("tax_amount", xmlZahl(2, g.steuer));
    out += zeile(4, t + "/>");
  }
  out += zeile(2, "</total_amount>");
  return out;
}

std::string zahlungsbedingung(const std::optional<std::string>& faellig, const std::string& text) {
  if (!faellig || faellig->empty()) return "";
  return zeile(2, "<payment_conditions" + attr("due_date", kuerzen(*faellig, 10)) +
                      attr("payment_conditions_text", kuerzen(text, 60)) + "/>");
}

std::string lokalZeit(Zeit t) { return uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S"); }

struct xmlBeleg {
  std::string Datei, XML;
  std::optional<std::string> PDF;  // where the image stands
  bool Ausgang = false;
  std::string Nummer;
};

}  // namespace

std::string Exporter::rechnungXMLAusgang(const betriebe::Betrieb& b, Ergebnis& e, const ausgangsBeleg& r) const {
  const auto& d = r.Doc;
  std::string out = xmlRechnungKopf(
      r.Gutschrift ? "Gutschrift/Rechnungskorrektur" : "Rechnung", d.DocumentDate,
      leistungsdatum({&d.ServiceDateTo, &d.DeliveryDate, &d.ServiceDateFrom}, d.DocumentDate), d.DocumentNumber,
      r.Gutschrift, auftragsnummer(d), d.ParentDocumentNumber.value_or(""));
  out += xmlLieferzeitraum(d.ServiceDateFrom, d.ServiceDateTo);
  xmlPartei kunde;
  kunde.name = r.KundeName;
  kunde.strasse = r.KundeStrasse;
  kunde.plz = r.KundePLZ;
  kunde.ort = r.KundeOrt;
  kunde.land = r.KundeLand;
  kunde.ustid = r.KundeUStID;
  kunde.steuernr = r.KundeSteuerNr;
  kunde.konto = r.DebitorNr;
  kunde.id = r.KundeNr;
  out += kunde.xml("invoice_party", e, d.DocumentNumber);
  out += parteiBetrieb(b).xml("supplier_party", e, d.DocumentNumber);
  std::string bedingung = trim(d.PaymentTerms.value_or(""));
  if (bedingung.empty() && d.DueDate) bedingung = "Zahlbar bis " + datumDE(*d.DueDate);
  out += zahlungsbedingung(d.DueDate, einzeilig(bedingung));
  std::map<double, const ausgangsZeile*> proSatz;
  for (const auto& z : r.Zeilen) proSatz[z.Satz] = &z;
  int positionen = 0;
  for (const auto& it : d.Items) {
    if (std::fabs(it.LineNet) + std::fabs(it.LineTax) < 0.005) continue;
    std::optional<vorschlag> v;
    auto pz = proSatz.find(round2(it.TaxRate));
    if (pz != proSatz.end() && pz->second->Erloes && !r.Anzahlung)
      v = vorschlag{pz->second->Erloes->Nummer, pz->second->BU.Schluessel, "Rechnung " + d.DocumentNumber, r.Kost1};
    double netto = r.Gutschrift ? -std::fabs(it.LineNet) : it.LineNet;
    double steuer = r.Gutschrift ? -std::fabs(it.LineTax) : it.LineTax;
    out += xmlPosition(it.Name, it.SKU.value_or(""), it.UnitLabel.value_or(""), v, it.Quantity, it.UnitPriceNet,
                       netto, steuer, it.TaxRate);
    ++positionen;
  }
  if (positionen == 0 && !r.Zeilen.empty()) {
    const auto& z = r.Zeilen.front();
    out += xmlPosition("Rechnungsbetrag", "", "", std::nullopt, 1, z.Netto, z.Netto, z.Steuer, z.Satz);
  }
  out += xmlSummen(r.Zeilen);
  out += zeile(0, "</invoice>");
  return out;
}

std::string Exporter::rechnungXMLEingang(const betriebe::Betrieb& b, Ergebnis& e, const eingangsBeleg& r) const {
  const auto& ii = r.II;
  std::string typ = r.Abrechnung ? "Gutschrift § 14 UStG" : r.Gutschrift ? "Gutschrift/Rechnungskorrektur" : "Rechnung";
  std::string out = xmlRechnungKopf(
      typ, ii.InvoiceDate, leistungsdatum({&ii.ServiceDate, &ii.DeliveryDate, &ii.ServicePeriodEnd}, ii.InvoiceDate),
      ii.InvoiceNumber, false, ii.Reference.value_or(""), "");
  out += xmlLieferzeitraum(ii.ServicePeriodStart, ii.ServicePeriodEnd);
  out += parteiBetrieb(b).xml("invoice_party", e, ii.InvoiceNumber);
  xmlPartei l;
  l.name = r.LiefName;
  l.ustid = r.LiefUStID;
  l.konto = r.KreditorNr;
  if (r.Kontakt) {
    const auto& c = *r.Kontakt;
    l.strasse = trim(c.Street.value_or("") + " " + c.HouseNumber.value_or(""));
    l.plz = c.ZipCode.value_or("");
    l.ort = c.City.value_or("");
    l.land = toUpper(c.Country);
    l.telefon = c.Phone.value_or("");
    l.email = c.Email.value_or("");
    l.steuernr = c.TaxID.value_or("");
    l.iban = c.IBAN.value_or("");
    l.bic = c.BIC.value_or("");
    l.bank = c.BankName.value_or("");
    l.id = c.ContactNumber;
    if (l.iban.empty()) {
      l.iban = ii.VendorIBAN;
      l.bic = ii.VendorBIC;
    }
  } else {
    l.iban = ii.VendorIBAN;
    l.bic = ii.VendorBIC;
  }
  out += l.xml("supplier_party", e, ii.InvoiceNumber);
  std::string bedingung;
  if (ii.DueDate) {
    bedingung = "Zahlbar bis " + datumDE(*ii.DueDate);
    if (ii.SkontoPct > 0 && ii.SkontoDate)
      bedingung = prozentKurz(ii.SkontoPct) + " % Skonto bis " + datumDE(*ii.SkontoDate) + ", netto bis " +
                  datumDE(*ii.DueDate);
  }
  out += zahlungsbedingung(ii.DueDate, bedingung);
  std::map<std::pair<int64_t, double>, const eingangsZeile*> index;
  for (const auto& z : r.Zeilen) index[{z.Aufwand ? z.Aufwand->ID : 0, z.Satz}] = &z;
  auto vorschlagFuer = [&](const eingangsZeile* z) -> std::optional<vorschlag> {
    if (!z || !z->Aufwand) return std::nullopt;
    return vorschlag{z->Aufwand->Nummer, z->BU.Schluessel, "ER " + ii.InvoiceNumber, r.Kost1};
  };
  int positionen = 0;
  for (const auto& it : r.Items) {
    if (std::fabs(it.LineNet) + std::fabs(it.LineTax) < 0.005) continue;
    double netto = it.LineNet, steuer = it.LineTax;
    if (r.Kurs > 0) {
      netto /= r.Kurs;
      steuer /= r.Kurs;
    }
    if (r.Gutschrift) {
      netto = -std::fabs(netto);
      steuer = -std::fabs(steuer);
    }
    int64_t kontoID = it.ExpenseAccountID > 0 ? it.ExpenseAccountID : ii.ExpenseAccountID;
    auto zi = index.find({kontoID, round2(it.TaxRate)});
    out += xmlPosition(it.Description, "", "", vorschlagFuer(zi == index.end() ? nullptr : zi->second), it.Quantity,
                       it.UnitPriceNet, netto, steuer, it.TaxRate);
    ++positionen;
  }
  if (positionen == 0)
    for (const auto& z : r.Zeilen)
      out += xmlPosition("Rechnungsbetrag", "", "", vorschlagFuer(&z), 1, z.Netto, z.Netto, z.Steuer, z.Satz);
  out += xmlSummen(r.Zeilen);
  out += zeile(0, "</invoice>");
  return out;
}

std::optional<std::string> Exporter::pdfPfadAusgang(const betriebe::Document& d) const {
  std::string pfad;
  try {
    auto row = DB.queryOpt("SELECT `pdf_path` FROM `documents` WHERE `id` = ?", {d.ID});
    if (row) pfad = trim(row->get<std::string>(0));
  } catch (const std::exception& ex) {
    if (db::isTransient(ex)) throw;  // an unreadable path only means: no PDF
  }
  if (!pfad.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(uploadpath::Resolve(UploadsDir, pfad), ec)) pfad.clear();
  }
  if (pfad.empty() && DokumentPDF) {
    try {
      pfad = DokumentPDF(d.ID);
    } catch (const std::exception&) {
      // An issued invoice whose PDF cannot be had now (a full disk, a
      // damaged copy) does not go to the tax advisor without it: the export
      // is refused and names the receipt and the reason.
      const std::string grund = anzeigeText(std::current_exception());
      throw Error("das PDF zu " + d.DocumentNumber + " ließ sich nicht bereitstellen – " + grund);
    }
  }
  if (pfad.empty()) return std::nullopt;
  return pfad;
}

std::optional<std::string> Exporter::pdfAusgang(const betriebe::Document& d) const {
  auto pfad = pdfPfadAusgang(d);
  if (!pfad) return std::nullopt;
  return dateiLesen(UploadsDir, *pfad);
}

void Exporter::belegeXML(const betriebe::Betrieb& b, const kontenIndex&, const std::string& betriebTeil,
                         const std::string& zeitraumTeil, Ergebnis& e, const Auswahl& a) const {
  namensZaehler namen;
  std::vector<xmlBeleg> belege;
  for (const auto& r : ausgangsBelege) {
    xmlBeleg x;
    x.Datei = namen.eindeutig(sauber(r.Doc.DocumentNumber));
    x.XML = rechnungXMLAusgang(b, e, r);
    if (auto p = pdfPfadAusgang(r.Doc)) x.PDF = lesbareDatei(UploadsDir, *p);
    x.Ausgang = true;
    x.Nummer = r.Doc.DocumentNumber;
    belege.push_back(std::move(x));
  }
  for (const auto& r : eingangsBelege) {
    xmlBeleg x;
    x.Datei = namen.eindeutig(sauber(r.II.InvoiceNumber));
    x.XML = rechnungXMLEingang(b, e, r);
    if (r.Abrechnung && r.Doc) {
      if (auto p = pdfPfadAusgang(*r.Doc)) x.PDF = lesbareDatei(UploadsDir, *p);
    } else if (r.II.PdfPath && !r.II.PdfPath->empty()) {
      x.PDF = lesbareDatei(UploadsDir, *r.II.PdfPath);
    }
    x.Nummer = r.II.InvoiceNumber;
    belege.push_back(std::move(x));
  }
  int64_t ohnePDF = 0;
  for (const auto& x : belege)
    if (!x.PDF) ++ohnePDF;
  if (ohnePDF > 0)
    e.hinweis(std::to_string(ohnePDF) +
              " Beleg(e) im DATEV-XML-Archiv ohne PDF-Belegbild (nur strukturierte Daten).");
  if (!e.anschriftUnvollstaendig.empty()) {
    std::vector<std::string> teil(e.anschriftUnvollstaendig.begin(),
                                  e.anschriftUnvollstaendig.begin() +
                                      static_cast<long>(std::min<size_t>(8, e.anschriftUnvollstaendig.size())));
    if (e.anschriftUnvollstaendig.size() > 8) teil.push_back("…");
    e.hinweis(std::to_string(e.anschriftUnvollstaendig.size()) +
              " Beleg(e) im DATEV-XML mit unvollständiger Anschrift (Name/PLZ/Ort fehlt, Platzhalter eingesetzt): " +
              join(teil, ", "));
  }
  e.Zaehler["Belege (DATEV XML)"] = static_cast<int64_t>(belege.size());
  if (belege.empty()) {
    e.hinweis("Keine Belege im Zeitraum – kein DATEV-XML-Archiv erzeugt.");
    return;
  }

  Zeit t = jetzt();
  std::string idx = zeile(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  idx += zeile(0, std::string("<archive") + attr("xmlns", kNsDokument) + attr("xmlns:xsi", kNsXsi) +
                      attr("version", "5.0") + attr("generatingSystem", "KontorBuchhaus") + ">");
  idx += zeile(2, "<header>");
  idx += zeile(4, "<date>" + lokalZeit(t) + "</date>");
  idx += zeile(4, "<description>" + xe(kuerzen("Belege " + zeitraumKurz(a), 40)) + "</description>");
  if (a.Berater >= 1000) idx += zeile(4, "<consultantNumber>" + std::to_string(a.Berater) + "</consultantNumber>");
  if (a.Mandant > 0) idx += zeile(4, "<clientNumber>" + std::to_string(a.Mandant) + "</clientNumber>");
  idx += zeile(4, "<clientName>" + xe(kuerzen(b.Name, 50)) + "</clientName>");
  idx += zeile(2, "</header>");
  idx += zeile(2, "<content>");
  for (const auto& x : belege) {
    idx += zeile(4, "<document>");
    idx += zeile(6, "<description>" + xe(kuerzen(x.Nummer, 40)) + "</description>");
    idx += zeile(6, "<extension" + attr("xsi:type", "Invoice") + attr("datafile", x.Datei + ".xml") + ">");
    idx += zeile(8, "<property" + attr("key", "InvoiceType") + attr("value", x.Ausgang ? "Outgoing" : "Incoming") +
                        "/>");
    idx += zeile(6, "</extension>");
    if (x.PDF) idx += zeile(6, "<extension" + attr("xsi:type", "File") + attr("name", x.Datei + ".pdf") + "/>");
    idx += zeile(4, "</document>");
  }
  idx += zeile(2, "</content>");
  idx += zeile(0, "</archive>");

  // The archive goes into the work folder; the images are read from the
  // uploads only while it is written.
  if (!e.Ordner) e.Ordner = std::make_shared<Arbeitsordner>(Arbeitsverzeichnis);
  std::string name = "Belege_DATEV-XML_" + betriebTeil + "_" + zeitraumTeil + ".zip";
  std::string pfad = e.Ordner->datei(name);
  ziplimit::Dateizip z(pfad);
  std::time_t zeit = std::chrono::system_clock::to_time_t(t);
  z.hinzufuegen("document.xml", std::move(idx), zeit);
  for (auto& x : belege) {
    z.hinzufuegen(x.Datei + ".xml", std::move(x.XML), zeit);
    if (x.PDF) z.dateiHinzufuegen(x.Datei + ".pdf", *x.PDF, zeit);
  }
  z.schliessen();
  e.Dateien.push_back({name, "", pfad});
}

}  // namespace kh::steuerberater
