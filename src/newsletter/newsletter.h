#pragma once
// Newsletter campaigns of a business: the campaign, recipient and file
// records, the recipient filter over the customers, the per-recipient
// placeholders, the sending account (an own SMTP account or the outgoing
// mail account) and the building and sending of one newsletter message.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "mail/mail.h"
#include "mail/mime.h"

namespace kh::newsletter {

inline constexpr const char* kBereitsVersendet =
    "der Newsletter wurde bereits versendet und lässt sich nicht mehr ändern";
inline constexpr const char* kKeinEmpfaenger = "der Filter wählt keinen Empfänger aus";
inline constexpr const char* kUngueltigeAdresse = "ungültige Empfängeradresse";

// Which customers a campaign goes to. Stored as JSON with the empty fields
// left out.
struct Filter {
  std::string Art;       // "person", "company"; else all
  int64_t GruppeID = 0;  // customer group; 0 all
  std::string Sprache;   // "de", "en"; else all
  std::string Land;      // country of the default billing address
  std::string PLZ;       // beginning of its postcode
  std::string Suche;     // part of name, number or e-mail
  bool NurBetrieb = false;
  bool MitInaktiven = false;
  bool MitGesperrten = false;
  std::string BelegeSeitDatum;  // "yyyy-mm-dd"
  std::vector<int64_t> KundenIDs;
};
BOOST_DESCRIBE_STRUCT(Filter, (),
                      (Art, GruppeID, Sprache, Land, PLZ, Suche, NurBetrieb, MitInaktiven, MitGesperrten,
                       BelegeSeitDatum, KundenIDs))

std::string FilterJSON(const Filter& f);
// A stored filter; unreadable JSON gives the empty filter.
Filter FilterAusJSON(std::string_view json);

struct Kampagne {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Betreff;
  std::string Text;
  newsletter::Filter Filter;
  std::string Status;  // "draft", "sending", "sent"
  int64_t Gesamt = 0;
  int64_t Gesendet = 0;
  int64_t Fehler = 0;
  std::string Konto;
  std::string ErstelltAm, GestartetAm, FertigAm;  // "yyyy-mm-dd hh:mm:ss" or empty
  std::string ErstelltVon, GesendetVon;
  int64_t Offen() const { return Gesamt - Gesendet - Fehler; }
};
BOOST_DESCRIBE_STRUCT(Kampagne, (),
                      (ID, BetriebID, Betreff, Text, Filter, Status, Gesamt, Gesendet, Fehler, Konto, ErstelltAm,
                       GestartetAm, FertigAm, ErstelltVon, GesendetVon, Offen))

struct Empfaenger {
  int64_t ID = 0;
  int64_t KundeID = 0;  // 0 when the customer was deleted
  std::string Email;
  std::string Name;
  std::string Status;  // "pending", "sent", "failed"
  std::string Fehler;
  std::string GesendetAm;
};
BOOST_DESCRIBE_STRUCT(Empfaenger, (), (ID, KundeID, Email, Name, Status, Fehler, GesendetAm))

struct Datei {
  int64_t ID = 0;
  int64_t KampagneID = 0;
  std::string Art;  // "image", "attachment"
  std::string Name;
  std::string Gespeichert;
  std::string Typ;
  int64_t Groesse = 0;
};
BOOST_DESCRIBE_STRUCT(Datei, (), (ID, KampagneID, Art, Name, Gespeichert, Typ, Groesse))

struct Kunde {
  int64_t ID = 0;
  std::string Nummer, Typ, Anrede, Titel, Vorname, Nachname, Firma, Email, Sprache;
  // The trimmed company name, else first and last name.
  std::string Anzeigename() const;
};
BOOST_DESCRIBE_STRUCT(Kunde, (), (ID, Nummer, Typ, Anrede, Titel, Vorname, Nachname, Firma, Email, Sprache, Anzeigename))

struct InlineBild {
  std::string CID, Name, Typ, Data;
};

struct Variable {
  std::string Name, Beschreibung;
};
BOOST_DESCRIBE_STRUCT(Variable, (), (Name, Beschreibung))

// One newsletter message as handed to SendeNewsletter.
struct Nachricht {
  std::string An;
  std::string Betreff;
  std::string HTML;
  std::string Text;
  std::vector<InlineBild> Bilder;
  std::vector<mail::Attachment> Anhaenge;
};

// The sending account: the own account or the outgoing mail account.
struct NewsletterKonto : mail::Config {
  bool Eigenes = false;
};
BOOST_DESCRIBE_STRUCT(NewsletterKonto, (mail::Config), (Eigenes))

// The placeholders the editor offers, in order.
const std::vector<Variable>& Variablen();
// "Entwurf", "wird versendet", "versendet"; any other state unchanged.
std::string StatusText(std::string_view status);
// The letter salutation of a customer (German, or English for "en").
std::string Briefanrede(const Kunde& k);
// Replaces {Anrede}, {Vorname}, {Nachname}, {Firma}, {Kundennummer},
// {EMail}, {Name} and {Betrieb} in one pass.
std::string Ersetzen(std::string_view text, std::string_view betrieb, const Kunde& k);
// The distinct positive file ids of the image references "![alt](bild:N)",
// in order of first appearance.
std::vector<int64_t> BildIDs(std::string_view text);
// The image reference of a file: "![name](bild:id)" with brackets,
// parentheses and line breaks of the name turned into blanks.
std::string BildVerweis(const Datei& d);
// Calls fn(start, end, alt, id) for every image reference, left to right.
void JederBildVerweis(std::string_view text,
                      const std::function<void(size_t, size_t, std::string_view, int64_t)>& fn);

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}

  // A new draft with filter "{}"; userID <= 0 means no creator.
  int64_t Anlegen(int64_t betriebID, int64_t userID, const std::string& betreff, const std::string& text);
  // Throws db::NoRows for an unknown campaign.
  Kampagne Get(int64_t id) const;
  // Highest id first.
  std::vector<Kampagne> Liste(int64_t betriebID) const;
  // Only a draft changes; throws the length errors and kBereitsVersendet.
  // A campaign's text holds at most this many bytes.
  static constexpr int64_t kTextHoechstens = 200000;
  void Speichern(int64_t id, const std::string& betreff, const std::string& text, const Filter& f);
  // The customers the filter selects, one per address.
  std::vector<Kunde> Empfaengerliste(int64_t betriebID, const Filter& f) const;
  // Draft -> sending with one pending recipient per entry; throws
  // kKeinEmpfaenger and kBereitsVersendet.
  void VersandStarten(int64_t id, int64_t userID, const std::string& konto, const std::vector<Kunde>& liste);
  std::vector<newsletter::Empfaenger> Empfaenger(int64_t id) const;
  // The pending recipients in id order, and their customers in the same order.
  std::pair<std::vector<newsletter::Empfaenger>, std::vector<Kunde>> Offene(int64_t id) const;
  // Records one attempt (fehler empty: sent) while the recipient is pending.
  void Ergebnis(int64_t id, int64_t empfaengerID, const std::string& fehler);
  // sending -> sent when nothing is pending.
  void Abschliessen(int64_t id);
  // failed -> pending; the campaign back to sending. The number reset.
  int64_t FehlgeschlageneErneut(int64_t id);
  // The reason of an interrupted run (empty clears it); at most 500 bytes.
  void Unterbrechung(int64_t id, const std::string& grund);
  // A new draft with the campaign's subject, text, filter and file records.
  std::pair<int64_t, std::map<int64_t, newsletter::Datei>> Kopieren(int64_t id, int64_t userID);
  // Deletes a draft; gives its file records.
  std::vector<newsletter::Datei> Loeschen(int64_t id);
  int64_t DateiHinzufuegen(int64_t id, const std::string& art, const std::string& name,
                           const std::string& gespeichert, const std::string& typ, int64_t groesse);
  // Throws db::NoRows when the file is not one of the campaign's.
  newsletter::Datei Datei(int64_t id, int64_t dateiID) const;
  std::vector<newsletter::Datei> Dateien(int64_t id) const;
  newsletter::Datei DateiLoeschen(int64_t id, int64_t dateiID);

  db::DB DB;
};

// The own newsletter account from its settings and credential.
NewsletterKonto LadeNewsletterKonto(const db::DB& db);
// Stores the account. Throws kh::Error: mail::kZugangGeaendert when host or
// user name change while a stored password would be kept.
void SpeichereNewsletterKonto(const db::DB& db, const std::string& passwort, bool loeschen,
                              const NewsletterKonto& k);

struct VersandKonto {
  std::string Name;        // "Newsletter-Konto" or "Postausgang"
  NewsletterKonto Konto;   // empty when unusable
  std::string Fehler;      // why it cannot be used; empty when usable
};
VersandKonto NewsletterVersandKonto(const db::DB& db);

// Connects, signs in when a user name is set, quits. Throws kh::Error.
void Verbindungstest(const NewsletterKonto& k);

// Builds and sends one newsletter message. Throws kh::Error.
void SendeNewsletter(const NewsletterKonto& k, const Nachricht& n);
// The message as it would be sent (headers and body).
std::string NachrichtText(const NewsletterKonto& k, const Nachricht& n);

}  // namespace kh::newsletter
