/*
 * Reads the company data of the installation from the settings table and turns it, together with a
 * business record, into letterhead texts. Blank parts are dropped before joining, so a missing
 * field leaves no stray separator. The second half works the other way round: it scans the footer
 * columns stored in a business for IBANs and VAT identifiers that are not its own. IBANs are
 * searched first, because their ranges rule out VAT matches inside them. Only AlsBetriebVorschlag
 * changes an object handed in, and nothing here writes to the database.
 */
#include "betriebe/stamm/unternehmensdaten.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "common/log.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::betriebe {

namespace {

// Unset, empty and blank-only fields all come out as "", so the callers need just one empty()
// test.
std::string opt(const std::optional<std::string>& s) { return trim(s.value_or("")); }

std::string joinNonEmpty(const std::vector<std::string>& parts, const std::string& sep) {
  std::vector<std::string> kept;
  for (const auto& p : parts)
    if (!p.empty()) kept.push_back(p);
  return join(kept, sep);
}

// Fills an optional text when it is blank and the proposal is not.
void vorschlagen(std::optional<std::string>& field, const std::string& value) {
  const std::string v = trim(value);
  // A field holding only blanks is replaced too. An empty proposal leaves an unset optional unset
  // rather than storing an empty string in it.
  if (trim(field.value_or("")).empty() && !v.empty()) field = v;
}

}  // namespace

Unternehmensdaten UnternehmensdatenLesen(const db::DB& db) {
  static const char* const keys[] = {
      "org_name", "org_short_name", "org_street", "org_house_number", "org_zip_code", "org_city", "org_country",
      "org_phone", "org_email", "org_website", "org_managing_director", "org_register_court",
      "org_register_number", "org_tax_id", "org_vat_id", "org_bank_name", "org_bank_account_holder",
      "org_bank_iban", "org_bank_bic", "org_tax_number", "org_ceo_name"};
  std::map<std::string, std::string> v;
  try {
    db::Params p;
    for (const char* k : keys) p.push_back(k);
    // The marks are made from the number of parameters, so a key added to the list above needs no
    // change in the statement.
    const std::string marks = db::platzhalter(p.size());
    for (const auto& row : db.query("SELECT `key`, `value` FROM `settings` WHERE `key` IN (" + marks + ")", p)) {
      v[row.get<std::string>(0)] = trim(row.get<std::string>(1));
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Unternehmensdaten nicht lesbar: ") + ex.what());
    // Rows read before the failure are dropped as well: the caller gets an empty record, not a
    // half-filled one.
    v.clear();
  }
  Unternehmensdaten u;
  // operator[] yields an empty string for a key without a row, so a missing setting and a blank
  // one look the same from here on.
  u.Name = v["org_name"];
  u.Kurzname = v["org_short_name"];
  u.Strasse = v["org_street"];
  u.Hausnummer = v["org_house_number"];
  u.PLZ = v["org_zip_code"];
  u.Ort = v["org_city"];
  u.Land = v["org_country"];
  u.Telefon = v["org_phone"];
  u.Email = v["org_email"];
  u.Website = v["org_website"];
  u.Inhaber = v["org_managing_director"];
  u.Registergericht = v["org_register_court"];
  u.Registernummer = v["org_register_number"];
  u.Steuernummer = v["org_tax_id"];
  u.UStIdNr = v["org_vat_id"];
  u.Bankname = v["org_bank_name"];
  u.Kontoinhaber = v["org_bank_account_holder"];
  u.IBAN = v["org_bank_iban"];
  u.BIC = v["org_bank_bic"];
  if (u.Name == "Meine Firma") u.Name.clear();  // placeholder of a fresh installation
  // The second-choice keys count only where the first one is missing or blank. The values were
  // trimmed on reading, so empty() is enough.
  if (u.Inhaber.empty()) u.Inhaber = v["org_ceo_name"];
  if (u.Steuernummer.empty()) u.Steuernummer = v["org_tax_number"];
  return u;
}

std::string Unternehmensdaten::StrasseMitNummer() const { return trim(Strasse + " " + Hausnummer); }

// Judged by six fields only: a record with just a phone number, an e-mail address or an owner
// still counts as empty.
bool Unternehmensdaten::Leer() const {
  return Name.empty() && Strasse.empty() && Ort.empty() && Steuernummer.empty() && UStIdNr.empty() && IBAN.empty();
}

void Unternehmensdaten::AlsBetriebVorschlag(Betrieb& b) const {
  if (trim(b.Name).empty()) {
    // The short name is preferred as display name while the full one goes to LegalName: "Muster"
    // and "Muster GmbH" fill the two fields separately.
    const std::string n = Kurzname.empty() ? Name : Kurzname;
    if (!n.empty()) b.Name = n;
  }
  vorschlagen(b.LegalName, Name);
  vorschlagen(b.AddressLine1, StrasseMitNummer());
  vorschlagen(b.PostalCode, PLZ);
  vorschlagen(b.City, Ort);
  // Country is a plain string, not an optional, and is stored in upper case, so it cannot go
  // through vorschlagen: "de" becomes "DE", an existing "AT" stays.
  if (b.Country.empty() && !Land.empty()) b.Country = toUpper(Land);
  vorschlagen(b.Phone, Telefon);
  vorschlagen(b.Email, Email);
  vorschlagen(b.Website, Website);
  vorschlagen(b.TaxNumber, Steuernummer);
  vorschlagen(b.VatID, UStIdNr);
  vorschlagen(b.BankName, Bankname);
  vorschlagen(b.BankIBAN, IBAN);
  vorschlagen(b.BankBIC, BIC);
  vorschlagen(b.BankAccountHolder, Kontoinhaber.empty() ? Name : Kontoinhaber);
}

// Blanks already present are removed first, so grouping a grouped IBAN gives the same text again.
// The characters are not checked: "de8937" becomes "DE89 37".
std::string IBANGruppiert(const std::string& iban) {
  std::string s;
  for (char c : trim(iban))
    if (c != ' ') s += c;
  s = toUpper(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += s[i];
  }
  return out;
}

namespace {

// A company led by managing directors, not by an owner: its name carries the
// legal form as a word of its own (a register number not yet entered).
bool gesellschaftsform(const std::string& name) {
  // Compared with whole words and case-sensitively: "Agentur Magmbh" has no match, "Holzbau Nord
  // GmbH & Co. KG" has one at "GmbH".
  static const char* const formen[] = {"GmbH", "gGmbH", "mbH", "UG", "AG", "SE", "KGaA", "KG", "OHG", "eG"};
  std::string wort;
  auto passt = [&] {
    while (!wort.empty() && (wort.back() == '.' || wort.back() == ',' || wort.back() == ')')) wort.pop_back();
    for (const char* f : formen)
      if (wort == f) return true;
    return false;
  };
  // A word is tested when a separator ends it; the added blank ends the last one, without which
  // "Voll GmbH" would not be recognised.
  for (char c : name + " ") {
    if (c == ' ' || c == '\t' || c == '(' || c == '&') {
      if (passt()) return true;
      wort.clear();
    } else {
      wort += c;
    }
  }
  return false;
}

}  // namespace

// Fills the address on the left, contacts and management in the centre and the bank on the right,
// then fits in tax number, VAT identifier and register entry. A column should stay within four
// lines, the limit FusszeilenZuLang warns about. A null business gives three empty columns.
std::array<std::string, 3> FusszeilenVorschlag(const Betrieb* b, const Unternehmensdaten& u) {
  if (!b) return {};
  // Marks which centre lines may give way: phone, e-mail and website can be removed for a
  // mandatory entry, a line marked pflicht cannot.
  enum Art { tel, mail, web, pflicht };
  struct Zeile {
    std::string text;
    Art art;
  };
  std::vector<std::string> left, right;
  std::vector<Zeile> centre;
  auto add = [](std::vector<std::string>& col, const std::string& s) {
    if (!s.empty()) col.push_back(s);
  };
  std::string name = opt(b->LegalName);
  if (name.empty()) name = trim(b->Name);
  add(left, name);
  add(left, opt(b->AddressLine1));
  add(left, opt(b->AddressLine2));
  add(left, trim(opt(b->PostalCode) + " " + opt(b->City)));
  if (left.size() > 4) left.resize(4);

  if (!opt(b->Phone).empty()) centre.push_back({"Tel. " + opt(b->Phone), tel});
  if (!opt(b->Email).empty()) centre.push_back({opt(b->Email), mail});
  if (!opt(b->Website).empty()) centre.push_back({opt(b->Website), web});
  if (!trim(u.Inhaber).empty()) {
    // Either a register number or a legal form in one of the two names is enough to speak of
    // managing directors.
    const bool gesellschaft = !trim(u.Registernummer).empty() || gesellschaftsform(name) || gesellschaftsform(u.Name);
    centre.push_back({(gesellschaft ? "Geschäftsführung: " : "Inhaber: ") + trim(u.Inhaber), pflicht});
  }

  add(right, opt(b->BankName));
  if (!opt(b->BankIBAN).empty()) right.push_back("IBAN " + IBANGruppiert(opt(b->BankIBAN)));
  if (!opt(b->BankBIC).empty()) right.push_back("BIC " + opt(b->BankBIC));

  std::vector<std::string> mandatory;
  if (!opt(b->TaxNumber).empty()) mandatory.push_back("Steuernummer: " + opt(b->TaxNumber));
  if (!opt(b->VatID).empty()) mandatory.push_back("USt-IdNr.: " + opt(b->VatID));
  const std::string reg = trim(trim(u.Registergericht) + " " + trim(u.Registernummer));
  if (!reg.empty()) mandatory.push_back(reg);

  for (const auto& entry : mandatory) {
    // Each pass either places the entry or removes one contact line from a full centre column and
    // tries again, so the loop ends. With three bank lines and four centre lines, the tax number
    // takes the last place on the right, the VAT identifier replaces the website and the register
    // entry replaces the e-mail address.
    for (;;) {
      if (right.size() < 4) {
        right.push_back(entry);
        break;
      }
      if (centre.size() < 4) {
        centre.push_back({entry, pflicht});
        break;
      }
      bool removed = false;
      // The order decides what is given up first: the website, then the e-mail address, the phone
      // number last.
      for (Art a : {web, mail, tel}) {
        auto it = std::find_if(centre.begin(), centre.end(), [a](const Zeile& z) { return z.art == a; });
        if (it != centre.end()) {
          centre.erase(it);
          removed = true;
          break;
        }
      }
      if (removed) continue;
      if (left.size() < 4)
        left.push_back(entry);
      else
        right.back() += " · " + entry;
      break;
    }
  }
  std::vector<std::string> c;
  for (const auto& z : centre) c.push_back(z.text);
  return {join(left, "\n"), join(c, "\n"), join(right, "\n")};
}

std::vector<std::string> FusszeilenZuLang(const std::string& left, const std::string& centre,
                                          const std::string& right) {
  std::vector<std::string> out;
  const std::pair<const char*, const std::string*> cols[] = {{"links", &left}, {"Mitte", &centre}, {"rechts", &right}};
  for (const auto& [name, text] : cols) {
    // Line ends are unified and outer blanks trimmed before counting, so a closing line break adds
    // no line: "1\r\n2\r\n3\r\n4\r\n" counts as four and gives no warning.
    const std::string t = trim(normalizeNewlines(*text));
    if (t.empty()) continue;
    const size_t lines = split(t, '\n').size();
    if (lines > 4)
      out.push_back(std::string("Fußzeile ") + name + " hat " + std::to_string(lines) +
                    " Zeilen – auf das Blatt passen 4, der Rest wird abgeschnitten.");
  }
  return out;
}

std::string orgAddressLine(const Betrieb& b) {
  return joinNonEmpty({opt(b.AddressLine1), opt(b.AddressLine2), trim(opt(b.PostalCode) + " " + opt(b.City))}, ", ");
}

std::string orgContactLine(const Betrieb& b) {
  const std::string phone = opt(b.Phone);
  return joinNonEmpty({phone.empty() ? "" : "Telefon " + phone, opt(b.Email), opt(b.Website)}, " | ");
}

std::string AbsenderzeileAuto(const Betrieb* b) {
  if (!b) return "";
  std::string name = opt(b->LegalName);
  if (name.empty()) name = trim(b->Name);
  return joinNonEmpty({name, orgAddressLine(*b)}, " · ");
}

std::string KopfzeileTextAuto(const Betrieb* b) {
  if (!b) return "";
  return joinNonEmpty({orgAddressLine(*b), orgContactLine(*b)}, "\n");
}

// One of the two numbers in any of the eight texts is enough. Both sides go through norm, so
// "134/5678/9012" is found in "Steuernr. 134 5678 9012".
bool PflichtangabenImPDF(const Betrieb* b) {
  if (!b) return false;
  auto norm = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '/' && c != '-' && c != '.') out += c;
    return toUpper(out);
  };
  std::string all;
  // The bar after each text keeps the end of one and the start of the next from forming a number
  // that stands in neither.
  for (const auto* t : {&b->PdfFooterLeft, &b->PdfFooterCenter, &b->PdfFooterRight, &b->PdfHeaderText,
                        &b->PdfHeaderRight, &b->PdfHeaderLeft, &b->PdfSenderBlock, &b->InvoiceFooter})
    all += norm(t->value_or("")) + "|";
  for (const auto* id : {&b->TaxNumber, &b->VatID}) {
    const std::string n = norm(id->value_or(""));
    // An empty number must be skipped, since find("") succeeds in every text.
    if (!n.empty() && all.find(n) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kh::betriebe

namespace kh::betriebe {

namespace {

bool gross(char c) { return c >= 'A' && c <= 'Z'; }
bool ziffer(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return gross(c) || ziffer(c) || (c >= 'a' && c <= 'z'); }

// The IBANs of the text (blanks between the groups allowed), each with the
// range it covers.
struct Fund {
  // wert is upper-cased and free of blanks, while von and bis count in the original text; bis is
  // the position after the last character.
  std::string wert;
  size_t von = 0, bis = 0;
};

// Collects the characters that could belong to an IBAN and then shortens them until IsValidIBAN
// accepts, because the text does not show where the number ends: a word such as "BIC" may follow
// after a single blank.
std::vector<Fund> ibansIn(const std::string& t) {
  std::vector<Fund> out;
  for (size_t i = 0; i + 4 <= t.size(); ++i) {
    // A start needs a word boundary, two capitals and two digits. The loop bound guarantees that
    // these four characters exist.
    if ((i > 0 && alnum(t[i - 1])) || !gross(t[i]) || !gross(t[i + 1]) || !ziffer(t[i + 2]) || !ziffer(t[i + 3]))
      continue;
    // The characters that may belong to it, with their end positions.
    std::string zeichen;
    std::vector<size_t> ende;
    // 34 characters is the greatest length of an IBAN. A single blank between letters or digits is
    // skipped; two blanks, a line break or punctuation end the run.
    for (size_t j = i; j < t.size() && zeichen.size() < 34; ++j) {
      if (alnum(t[j])) {
        zeichen += char(std::toupper(static_cast<unsigned char>(t[j])));
        ende.push_back(j + 1);
      } else if (t[j] == ' ' && j + 1 < t.size() && alnum(t[j + 1]) && j > i && alnum(t[j - 1])) {
        continue;
      } else {
        break;
      }
    }
    // The longest valid one that ends at a word boundary.
    for (size_t n = zeichen.size(); n >= 15; --n) {
      // Skipped blanks make the count of characters differ from the position in the text, so the
      // end is looked up: in "DE89 3704" the fifth character ends at position 6.
      const size_t e = ende[n - 1];
      if (e < t.size() && alnum(t[e])) continue;
      if (IsValidIBAN(zeichen.substr(0, n))) {
        out.push_back({zeichen.substr(0, n), i, e});
        // t[e] is neither letter nor digit, so the ++i of the loop steps over no possible start.
        i = e;
        break;
      }
    }
  }
  return out;
}

// Looks for an EU prefix at a word boundary, optionally one blank, and an unbroken run of letters
// and digits. wert leaves the blank out, so "DE 123456788" is reported as "DE123456788".
std::vector<Fund> ustIDsIn(const std::string& t, const std::vector<Fund>& ibans) {
  std::vector<Fund> out;
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if ((i > 0 && alnum(t[i - 1])) || !gross(t[i]) || !gross(t[i + 1])) continue;
    if (!IsEUCountry(t.substr(i, 2)) && t.compare(i, 2, "EL") != 0) continue;
    size_t j = i + 2;
    if (j < t.size() && t[j] == ' ') ++j;
    std::string rest;
    size_t k = j;
    while (k < t.size() && alnum(t[k])) rest += char(std::toupper(static_cast<unsigned char>(t[k++])));
    size_t ziffern = 0;
    for (char c : rest)
      if (ziffer(c)) ++ziffern;
    // At most two characters of the rest may be letters: "ATU12345678" leaves "U12345678", nine
    // characters with eight digits, and passes.
    if (rest.size() < 8 || rest.size() > 12 || ziffern + 2 < rest.size()) continue;
    const bool inIBAN = std::any_of(ibans.begin(), ibans.end(), [&](const Fund& f) { return i >= f.von && i < f.bis; });
    if (!inIBAN) out.push_back({t.substr(i, 2) + rest, i, k});
    i = k;
  }
  return out;
}

}  // namespace

// Compares each find with the business's own values and words a warning for the foreign ones. Own
// values are normalised first, since they may be stored with blanks or in lower case while the
// finds are not.
std::vector<std::string> FremdeAngabenInFusszeile(const Betrieb& b, const std::vector<std::string>& eigeneIBANs) {
  std::vector<std::string> out;
  // Shared by all three columns, so a value repeated in another column is reported once. The
  // insert stands last in the conditions and thus records only values that are foreign.
  std::set<std::string> gemeldet;
  const std::string eigeneUSt = normUstID(b.VatID.value_or(""));
  std::set<std::string> eigene;
  for (const auto& i : eigeneIBANs) eigene.insert(normUstID(i));
  eigene.insert(normUstID(b.BankIBAN.value_or("")));
  for (const auto* spalte : {&b.PdfFooterLeft, &b.PdfFooterCenter, &b.PdfFooterRight}) {
    const std::string t = spalte->value_or("");
    const auto ibans = ibansIn(t);
    for (const auto& f : ibans)
      if (!eigene.count(f.wert) && gemeldet.insert(f.wert).second)
        out.push_back("Die PDF-Fußzeile nennt die IBAN „" + IBANGruppiert(f.wert) +
                      "“, die nicht zu diesem Betrieb gehört – bitte die Fußzeilen im Reiter „PDF-Layout“ prüfen.");
    for (const auto& f : ustIDsIn(t, ibans))
      if (f.wert != eigeneUSt && gemeldet.insert(f.wert).second)
        out.push_back("Die PDF-Fußzeile nennt die USt-IdNr. „" + f.wert + "“, " +
                      (eigeneUSt.empty() ? std::string("für diesen Betrieb ist keine eingetragen")
                                         : "eingetragen ist „" + eigeneUSt + "“") +
                      " – bitte die Fußzeilen im Reiter „PDF-Layout“ prüfen.");
  }
  return out;
}

}  // namespace kh::betriebe
