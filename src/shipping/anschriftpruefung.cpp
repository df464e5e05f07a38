// The address pre-check with the carrier and the documents whose label
// failed because of their address, kept until the address is corrected or
// a label is made.
#include <boost/json.hpp>

#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "shipping/empfaenger.h"
#include "shipping/service.h"

namespace kh::shipping {

// The type of the stored exception decides, not its text: it is rethrown and caught again right
// here, so nothing reaches the caller. Without a stored exception the answer is false.
bool AnschriftVorabpruefung::OhneVorabpruefung() const {
  if (!Fehler) return false;
  try {
    std::rethrow_exception(Fehler);
  } catch (const ErrKeineVorabpruefung&) {
    // the pre-check is missing, which is the question
    return true;
  } catch (...) {
    // any other failure is not the missing pre-check
    return false;
  }
}

std::string AnschriftVorabpruefung::FehlerText() const {
  // std::rethrow_exception needs a non-null pointer, so the case without a failure has to leave
  // first.
  if (!Fehler) return {};
  try {
    std::rethrow_exception(Fehler);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

// The profile is chosen in the order requested, default, first in the list. A product from the
// caller wins over the profile's, and the connection's own product comes last. With a blank
// product, an unknown profile and a default profile holding V01PAK, the result is the default
// profile's key and V01PAK. Without profiles the key stays empty.
std::pair<std::string, std::string> produktFuerPruefung(const std::string& profil, const std::string& produkt,
                                                        const Settings& s) {
  std::string key, prod = produkt;
  if (!s.ProductProfiles.empty()) {
    const ProductProfile* p = s.ProfileByKey(profil);
    if (!p) p = s.DefaultProfile();
    if (!p) p = &s.ProductProfiles.front();
    key = p->Key;
    if (trim(prod).empty()) prod = p->Product;
  }
  if (trim(prod).empty()) prod = s.Product;
  return {key, prod};
}

// An invalid recipient becomes a result in Pruefung; other failures inside the outer try are kept
// in Fehler instead of being thrown. The cleaned address and its findings are set before that, so
// the caller has them in either case.
AnschriftVorabpruefung PruefeAnschrift(const Repository& repo, const Kontext& k, const Connection* c,
                                       const betriebe::Betrieb* b, const std::string& produkt,
                                       const std::string& profil, const Address& empfaenger) {
  AnschriftVorabpruefung out;
  std::tie(out.Empfaenger, out.Befund) = BereinigeAnschrift(empfaenger);
  out.Empfaenger.Country = normCountry(out.Empfaenger.Country);
  try {
    // Thrown inside the try so that a missing connection also ends in Fehler; the code below
    // dereferences c.
    if (!c) throw Invalid("keine Paketdienst-Schnittstelle gewählt");
    try {
      out.Empfaenger.Validate("Empfänger");
    } catch (const ValidationError& e) {
      // Leaves before an adapter is built. Fehler stays empty, so this case does not count as a
      // missing pre-check.
      out.Pruefung = AnschriftPruefung{false, false, {e.what()}};
      return out;
    }
    std::unique_ptr<Adapter> a = BuildAdapter(repo, *c);
    // The cast gives null for an adapter without a pre-check, and the exception type is the one
    // OhneVorabpruefung looks for. The pointer belongs to a and is valid as long as a lives.
    auto* pruefer = dynamic_cast<AnschriftPruefer*>(a.get());
    if (!pruefer) throw ErrKeineVorabpruefung();
    LabelRequest r;
    r.Sender = EffectiveSender(*c, b);
    r.Sender.Country = normCountry(r.Sender.Country);
    // Outside the inner try, so a faulty sender lands in Fehler and is not reported as a problem
    // of the recipient.
    r.Sender.Validate("Absender");
    const Settings s = repo.DecodeSettings(*c);
    std::tie(r.ProfileKey, r.Product) = produktFuerPruefung(profil, produkt, s);
    r.Recipient = out.Empfaenger;
    r.Paket.WeightKg = s.DefaultWeightKg > 0 ? s.DefaultWeightKg : 1;
    out.Pruefung = pruefer->PruefeAnschrift(k, r);
  } catch (...) {
    out.Fehler = std::current_exception();
  }
  return out;
}

bool IstStrengeLeitcodierung(const Repository& repo, const Connection* c) {
  if (!c || (c->APIType != "dhl_parcel_de" && c->APIType != "dhl_gkv")) return false;
  return repo.DecodeSettings(*c).Leitcodierung() == "streng";
}

void SetzeBelegAnschriftProblem(const db::DB& db, int64_t documentID, const std::string& text) {
  if (documentID <= 0) return;
  std::string t = trim(text);
  if (t.empty()) {
    // The second condition leaves rows alone that hold no issue.
    db.exec("UPDATE `documents` SET `shipping_address_issue` = NULL WHERE `id` = ? AND `shipping_address_issue` IS NOT NULL",
            {documentID});
    return;
  }
  if (runeCount(t) > 500) {
    // Cuts by characters, not bytes: 600 times "ü" moves i to byte 998, and 499 characters plus
    // the ellipsis make 500.
    size_t i = 0;
    for (int n = 0; n < 499; ++n) nextRune(t, i);
    t = t.substr(0, i) + "…";
  }
  db.exec("UPDATE `documents` SET `shipping_address_issue` = ? WHERE `id` = ?", {t, documentID});
}

void LoescheBelegAnschriftProbleme(const db::DB& db, const std::vector<int64_t>& documentIDs) {
  // IN () without entries is not valid SQL, so an empty list must not reach the query.
  if (documentIDs.empty()) return;
  db::Params p;
  const std::string in = db::inListe(documentIDs, p);
  db.exec("UPDATE `documents` SET `shipping_address_issue` = NULL WHERE `shipping_address_issue` IS NOT NULL "
          "AND `id` IN (" +
              in + ")",
          p);
}

void SetzeBelegVersandanschrift(const db::DB& db, int64_t documentID, const std::optional<Address>& a) {
  if (documentID < 1) return;
  if (a) db.exec("UPDATE `documents` SET `shipping_recipient` = ? WHERE `id` = ?", {AddressToJSON(*a), documentID});
  else db.exec("UPDATE `documents` SET `shipping_recipient` = NULL WHERE `id` = ?", {documentID});
}

std::vector<BelegAnschriftProblem> BelegeMitAnschriftProblem(const db::DB& db,
                                                             const betriebe::CustomerRepository* kunden,
                                                             const std::vector<int64_t>& betriebe, bool nurBetriebe) {
  std::vector<BelegAnschriftProblem> out;
  // Restricted to an empty list means no documents, not all of them.
  if (nurBetriebe && betriebe.empty()) return out;
  // A missing exclusion flag counts as not excluded. One shipment with status 'created' hides the
  // document even if its issue text is still set.
  std::string bedingung =
      "d.`shipping_address_issue` IS NOT NULL AND d.`shipping_address_issue` <> '' AND COALESCE(d.`shipping_excluded`, 0) = 0\n"
      "  AND NOT EXISTS (SELECT 1 FROM `shipping_shipments` s WHERE s.`document_id` = d.`id` AND s.`status` = 'created')";
  db::Params p;
  if (nurBetriebe) {
    bedingung += " AND d.`betrieb_id` IN (" + db::inListe(betriebe, p) + ")";
  }
  const auto zeilen = db.query(
      "SELECT d.`id`, COALESCE(d.`document_number`,''), d.`document_type`, COALESCE(d.`document_date`,''), d.`betrieb_id`,\n"
      "  COALESCE(c.`company_name`,''), COALESCE(c.`first_name`,''), COALESCE(c.`last_name`,''), d.`shipping_address_issue`\n"
      "  FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id`\n"
      "  WHERE " + bedingung + "\n  ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 500",
      p);
  out.reserve(zeilen.size());
  for (const auto& z : zeilen) {
    BelegAnschriftProblem b;
    b.DocumentID = z.get<int64_t>(0);
    b.DocumentNumber = z.get<std::string>(1);
    b.DocumentType = z.get<std::string>(2);
    // Keeps the date part: "2025-03-04 00:00:00" becomes "2025-03-04", and an empty date stays
    // empty.
    b.DocumentDate = z.get<std::string>(3).substr(0, 10);
    b.BetriebID = z.get<int64_t>(4);
    b.CustomerName = trim(z.get<std::string>(5));
    // The outer trim removes the joining space when one of the two names is missing.
    if (b.CustomerName.empty()) b.CustomerName = trim(trim(z.get<std::string>(6)) + " " + trim(z.get<std::string>(7)));
    b.Issue = z.get<std::string>(8);
    out.push_back(std::move(b));
  }
  for (auto& b : out) {
    try {
      b.Recipient = RecipientForDocument(db, kunden, b.DocumentID);
    } catch (const std::exception& e) {
      // Listed without recipient and suggestion: the user sees the document
      // and corrects it there.
      log::line(log::kWarnung, "Versand: Empfänger von Beleg " + std::to_string(b.DocumentID) + " nicht lesbar: " + e.what());
      continue;
    }
    std::tie(b.Vorschlag, b.Befund) = BereinigeAnschrift(b.Recipient.Anschrift);
  }
  return out;
}

}  // namespace kh::shipping
