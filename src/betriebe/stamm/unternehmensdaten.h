#pragma once
// The installation's company data (settings "org_...") and the proposals
// the business pages derive from it and from a business: pre-filled fields,
// footer columns, sender line and header text.
#include <array>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Betrieb;

struct Unternehmensdaten {
  std::string Name, Kurzname, Strasse, Hausnummer, PLZ, Ort, Land, Telefon, Email, Website, Inhaber,
      Registergericht, Registernummer, Steuernummer, UStIdNr, Bankname, Kontoinhaber, IBAN, BIC;

  std::string StrasseMitNummer() const;
  bool Leer() const;
  // Fills empty fields of the business in memory; nothing is stored.
  void AlsBetriebVorschlag(Betrieb& b) const;
};

// Never fails: on a database failure the record is empty.
Unternehmensdaten UnternehmensdatenLesen(const db::DB& db);

// Left, centre and right footer column.
std::array<std::string, 3> FusszeilenVorschlag(const Betrieb* b, const Unternehmensdaten& u);
// One warning per column of more than four lines.
std::vector<std::string> FusszeilenZuLang(const std::string& left, const std::string& centre, const std::string& right);
std::string IBANGruppiert(const std::string& iban);
// Carriage return with line feed, then every remaining carriage return,
// becomes a line feed.
std::string normalizeNewlines(std::string s);
std::string AbsenderzeileAuto(const Betrieb* b);
std::string KopfzeileTextAuto(const Betrieb* b);
// Whether the tax number or VAT identifier stands in the letterhead texts.
bool PflichtangabenImPDF(const Betrieb* b);
// The warnings for the footer columns of a business that name a VAT
// identifier other than its own, or an IBAN that is neither its own nor one
// of eigeneIBANs (its bank accounts): a footer taken over from another
// business. An IBAN counts only with a valid check digit; a VAT identifier
// is an EU prefix with eight to twelve characters, most of them digits.
std::vector<std::string> FremdeAngabenInFusszeile(const Betrieb& b, const std::vector<std::string>& eigeneIBANs);

// The business's address line: street lines and postcode with city, joined by ", ".
std::string orgAddressLine(const Betrieb& b);
// "Telefon ..." , e-mail address and website, joined by " | ".
std::string orgContactLine(const Betrieb& b);

}  // namespace kh::betriebe
