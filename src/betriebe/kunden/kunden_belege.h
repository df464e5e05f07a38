#pragma once
// Customer addresses on sales documents: the delivery address read back from
// a document's stored snapshots for print and view, the snapshot written when
// a delivery address is chosen for an unlocked document, and the articles
// billed to a customer. The document operations work on the documents table
// through the database handle alone, for the sales-document repository to
// offer.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/kunden/kunden.h"

namespace kh::betriebe {

// A delivery address for print; the zero value means none.
struct Lieferanschrift {
  std::string Name;
  std::string Zusatz;
  std::string Strasse;
  std::string PLZ;
  std::string Ort;
  std::string Land;
  bool Vorhanden = false;

  std::vector<std::string> Zeilen() const;
  std::string Text() const;
  std::string Empfaenger() const;
};

// What of a sales document the delivery address is read from.
struct BelegAnschriften {
  std::optional<std::string> ShippingSnapshot;
  std::optional<std::string> BillingSnapshot;
  std::string CustomerName;
};

// The document's delivery address when it differs from the billing address.
Lieferanschrift AbweichendeLieferanschrift(const BelegAnschriften* beleg);
// The customer's first delivery address when it differs from the billing address.
Lieferanschrift KundenLieferanschrift(const Customer* kunde);
Lieferanschrift anschriftAusSchnappschuss(const std::optional<std::string>& schnappschuss);
std::map<std::string, std::string> schnappschussFelder(const std::string& schnappschuss);
bool gleicheAnschrift(const Lieferanschrift& a, const Lieferanschrift& b);
bool gleicheZeichen(const std::string& a, const std::string& b);
// Lower case, only letters and digits.
std::string normalisiereAnschrift(const std::string& s);
// Trimmed, upper case, "DEU" as "DE".
std::string landOderLeer(const std::string& s);
std::vector<std::string> nichtLeereTexte(const std::vector<std::string>& texte);

// --- delivery address of a document --------------------------------------------

// The JSON text stored as shipping_snapshot.
std::string LieferadresseSchnappschuss(const Customer* kunde, const KundenLieferanschriftEintrag& e);
// adresseID 0 sends the document to the billing address. Throws
// LieferanschriftNichtAenderbar for a locked, customer-less or self-billing
// document and db::NoRows for an unknown document or address.
void SetzeBelegLieferadresse(const db::DB& db, int64_t belegID, int64_t adresseID, const CustomerRepository& kunden,
                             const std::string& lieferscheinText);
int64_t BelegLieferadresseID(const db::DB& db, int64_t belegID);
void LieferadresseNachKundenwechsel(const db::DB& db, int64_t belegID, int64_t vorherigerKunde);

// --- articles billed to a customer ---------------------------------------------

struct CustomerBilledArticle {
  int64_t ProductID = 0;
  std::string SKU;
  std::string Name;
  double Quantity = 0;
  std::string UnitCode;
  double NetTotal = 0;
  int64_t InvoiceCount = 0;
  std::string LastDate;
  double LastPrice = 0;
  std::string FirstDate;
  double AvgPrice = 0;
};
BOOST_DESCRIBE_STRUCT(CustomerBilledArticle, (),
                      (ProductID, SKU, Name, Quantity, UnitCode, NetTotal, InvoiceCount, LastDate, LastPrice,
                       FirstDate, AvgPrice))

std::vector<CustomerBilledArticle> ListBilledArticles(const db::DB& db, int64_t customerID, const std::string& suche,
                                                      const BetriebFilter& erlaubt);
std::map<std::string, double> lastBilledPrices(const db::DB& db, int64_t customerID, const BetriebFilter& erlaubt);
std::string billedArticleKey(int64_t productID, const std::string& sku, const std::string& name);

// The customer's VAT id and the country of its first address (the default
// first, then the lowest id), each "" when missing; none for an unknown
// customer.
struct KundenUStAngaben {
  std::string UStID, Land;
};
std::optional<KundenUStAngaben> KundenUStAngabenLesen(const db::DB& db, int64_t customerID);
// Whether the customer is blocked; none for an unknown customer.
std::optional<bool> KundeGesperrt(const db::DB& db, int64_t customerID);
// A customer's number and names (each "" when missing); none for an
// unknown customer.
struct KundeKurz {
  std::string Nummer, Firma, Vorname, Nachname;
  int64_t ID = 0;
};
std::optional<KundeKurz> KundeKurzLesen(const db::DB& db, int64_t customerID);
// The active customers for a choice list, by company or first name, last
// name and id; at most `limit`.
std::vector<KundeKurz> AktiveKundenZurAuswahl(const db::DB& db, int64_t limit);
// How many customer addresses wait for a check ("pruefen", or not
// routable by the post).
int64_t KundenanschriftenZurPruefungAnzahl(const db::DB& db);

}  // namespace kh::betriebe
