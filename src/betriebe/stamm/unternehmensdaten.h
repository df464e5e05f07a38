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

// The business's address line: street lines and postcode with city, joined by ", ".
std::string orgAddressLine(const Betrieb& b);
// "Telefon ..." , e-mail address and website, joined by " | ".
std::string orgContactLine(const Betrieb& b);

}  // namespace kh::betriebe
