#pragma once
// Files that go along automatically with the e-mails of sales documents: the
// rules (which document types, period, customers, order, accompanying text),
// their stored files and the log of every file sent.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct Document;
struct Customer;

inline constexpr int64_t kVersandAnhangMaxBytes = 5 * 1024 * 1024;

// One rule.
struct VersandAnhangRegel {
  int64_t ID = 0;
  int64_t BetriebID = 0;  // 0: all businesses
  std::string Name;
  std::vector<std::string> Belegarten;
  std::string GueltigAb, GueltigBis;  // year-month-day, empty = open
  int64_t KundengruppeID = 0;         // 0: all groups
  std::string Kundenart;              // "", "person", "company"
  std::string Sprache;                // "" or a two-letter code
  bool EinmalJeKunde = false;
  std::string Mailtext;
  bool Aktiv = false;
  int64_t Sortierung = 0;
  std::string FileName, FilePath, MimeType;
  int64_t FileSize = 0;
  std::string SHA256, CreatedAt, UpdatedAt;
  // for display
  std::string BetriebName, KundengruppeTxt;
  int64_t Versendet = 0;

  std::string GroesseText() const;
  std::string BelegartenText() const;
  std::string ZeitraumText() const;
  // Switched on and today (year-month-day) inside its period.
  bool Laeuft(const std::string& heute) const;
  bool HatBelegart(const std::string& art) const;
};

// One row of the sending log as the rule page shows it.
struct VersandAnhangProtokoll {
  std::string SentAt;
  int64_t DocumentID = 0;
  std::string DocumentNumber, DocumentType, Pfad, Kunde, Empfaenger, FileName;
};

// What the rule editor hands over; the repository trims and checks it.
struct VersandAnhangEingabe {
  int64_t BetriebID = 0;
  std::string Name;
  std::vector<std::string> Belegarten;
  std::string GueltigAb, GueltigBis;
  int64_t KundengruppeID = 0;
  std::string Kundenart, Sprache;
  bool EinmalJeKunde = false;
  std::string Mailtext;
  bool Aktiv = false;
  int64_t Sortierung = 0;
};

struct VersandAnhangBelegart {
  std::string Wert, Name;
};
// The document types a rule can name, in display order.
const std::vector<VersandAnhangBelegart>& VersandAnhangBelegarten();

class VersandAnhangRepository {
 public:
  db::DB DB;
  std::string UploadsDir;

  // The rules of a business and the global ones (0: all rules), by sort
  // order, name and id, with business name, group name and sent count.
  std::vector<VersandAnhangRegel> Liste(int64_t betriebID) const;
  // Throws "Regel nicht gefunden".
  VersandAnhangRegel Regel(int64_t id) const;
  // Creates (id 0) or updates a rule; datei may be null (keep the file).
  // Returns the rule id; on an error nothing is stored.
  int64_t Speichern(int64_t id, const std::string& dateiname, std::istream* datei, int64_t userID,
                    const VersandAnhangEingabe& in) const;
  void AktivSetzen(int64_t id, bool aktiv) const;
  // Deletes the rule and its file; its log rows stay without rule reference.
  void Loeschen(int64_t id) const;
  std::string Daten(const VersandAnhangRegel& r) const;
  std::filesystem::path Pfad(const VersandAnhangRegel& r) const;
  // The rules that go along with a mail of d to k (may be null) on today,
  // by sort order (stable over name and id).
  std::vector<VersandAnhangRegel> Passend(const Document& d, const Customer* k, const std::string& heute) const;
  // One log row per attached rule, in one transaction.
  void Protokollieren(const std::vector<VersandAnhangRegel>& regeln, const Document& d, int64_t kundeID,
                      const std::string& empfaenger) const;
  // The newest log rows of a rule, at most max.
  std::vector<VersandAnhangProtokoll> Protokoll(int64_t regelID, int64_t max) const;
};

}  // namespace kh::betriebe
