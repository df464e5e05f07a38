/*
 * Reads shipments out of the database with the names of their carrier, customer, contact,
 * document, shop and creator, records cancellations and label downloads, and converts carrier
 * names, tracking numbers and addresses. The three reading functions share one column list and its
 * joins; scanShipment turns each row into a Shipment by column position, and verwandteBelege then
 * fills in the related documents for a whole batch. The two marking functions are single updates
 * that read nothing first. Nothing is kept between calls: the state lives in the database handed
 * in.
 */
#include "shipping/shipments.h"

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <map>

#include "common/error.h"
#include "common/uhr.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "httpd/http.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// The joins every listing needs for its conditions; the row query adds
// shops and users.
const char* const kJoins =
    " FROM `shipping_shipments` s LEFT JOIN `shipping_carriers` c ON c.`id` = s.`carrier_id`"
    " LEFT JOIN `customers` cu ON cu.`id` = s.`customer_id` LEFT JOIN `contacts` ct ON ct.`id` = s.`contact_id`"
    " LEFT JOIN `documents` d ON d.`id` = s.`document_id`";
// The aliases sc and u exist only with these joins. The count in ListShipments never adds them, so
// a condition on a shop or user column would work for the rows and break the count.
const char* const kMehrJoins =
    " LEFT JOIN `shop_connections` sc ON sc.`id` = s.`shop_connection_id` LEFT JOIN `users` u ON u.`id` = "
    "s.`created_by`";

// The order here is a contract with scanShipment, which reads by position: a column added, removed
// or moved here must change there at the same place. A shipment without a carrier row falls back
// to its own carrier_label and carrier_code, then to an empty name and the code 'other'.
const char* const kSpalten =
    "SELECT s.`id`, s.`betrieb_id`, COALESCE(s.`carrier_id`, 0), s.`document_id`, s.`customer_id`, s.`contact_id`, "
    "s.`shop_order_id`, s.`status`, s.`tracking_number`, s.`carrier_shipment_id`, s.`tracking_url`, "
    "s.`label_downloaded_at`, s.`notify_sent_at`, COALESCE(s.`notify_sent_to`, ''), COALESCE(s.`notify_count`, 0), "
    "s.`product_code`, s.`weight_kg`, s.`length_cm`, s.`width_cm`, s.`height_cm`, s.`reference`, "
    "COALESCE(s.`recipient_name1`, ''), COALESCE(s.`recipient_name2`, ''), COALESCE(s.`recipient_addition`, ''), "
    "COALESCE(s.`recipient_street`, ''), COALESCE(s.`recipient_house_no`, ''), COALESCE(s.`recipient_zip`, ''), "
    "COALESCE(s.`recipient_city`, ''), COALESCE(s.`recipient_country`, ''), COALESCE(s.`recipient_email`, ''), "
    "COALESCE(s.`recipient_phone`, ''), s.`sender_json`, s.`label_path`, s.`label_format`, s.`error_message`, "
    "s.`created_by`, s.`created_at`, s.`cancelled_at`, s.`cancelled_by`, COALESCE(s.`source`, 'kh'), "
    "s.`shop_connection_id`, COALESCE(sc.`name`, ''), COALESCE(sc.`platform`, ''), s.`external_ref`, "
    "s.`synced_at`, s.`address_warning`, COALESCE(c.`name`, s.`carrier_label`, ''), "
    "COALESCE(c.`carrier`, s.`carrier_code`, 'other'), COALESCE(c.`api_type`, ''), "
    "COALESCE(cu.`company_name`, ''), COALESCE(cu.`first_name`, ''), COALESCE(cu.`last_name`, ''), "
    "COALESCE(cu.`customer_number`, ''), COALESCE(ct.`company`, ''), COALESCE(ct.`first_name`, ''), "
    "COALESCE(ct.`last_name`, ''), COALESCE(d.`document_number`, ''), COALESCE(d.`document_type`, ''), "
    "d.`parent_document_id`, COALESCE(u.`display_name`, '')";

// The company wins over the person. The outer trim removes the joining blank when one half is
// missing: "", "Anna", "" gives "Anna", and three empty parts give "".
std::string anzeigeName(const std::string& firma, const std::string& vor, const std::string& nach) {
  const std::string f = trim(firma);
  if (!f.empty()) return f;
  return trim(trim(vor) + " " + trim(nach));
}

// Walks the columns of kSpalten with one running index, so each statement depends on all those
// before it. Columns read with opt keep NULL apart from empty or zero; most joined names are
// coalesced to '' in the SQL and read with get.
Shipment scanShipment(const db::Row& r) {
  Shipment s;
  size_t i = 0;
  s.ID = r.get<int64_t>(i++);
  s.BetriebID = r.get<int64_t>(i++);
  s.CarrierID = r.get<int64_t>(i++);
  s.DocumentID = r.opt<int64_t>(i++);
  s.CustomerID = r.opt<int64_t>(i++);
  s.ContactID = r.opt<int64_t>(i++);
  s.ShopOrderID = r.opt<int64_t>(i++);
  s.Status = r.get<std::string>(i++);
  s.TrackingNumber = r.opt<std::string>(i++);
  s.CarrierShipmentID = r.opt<std::string>(i++);
  s.TrackingURL = r.opt<std::string>(i++);
  s.LabelDownloadedAt = r.opt<std::string>(i++);
  s.NotifySentAt = r.opt<std::string>(i++);
  s.NotifySentTo = r.get<std::string>(i++);
  s.NotifyCount = r.get<int64_t>(i++);
  s.ProductCode = r.opt<std::string>(i++);
  s.WeightKg = r.opt<double>(i++);
  s.LengthCm = r.opt<int64_t>(i++);
  s.WidthCm = r.opt<int64_t>(i++);
  s.HeightCm = r.opt<int64_t>(i++);
  s.Reference = r.opt<std::string>(i++);
  // Ten consecutive columns go into the recipient through this array, so its order must equal that
  // of the recipient columns in kSpalten, from recipient_name1 to recipient_phone.
  std::string* emp[] = {&s.Recipient.Name1, &s.Recipient.Name2,   &s.Recipient.Addition, &s.Recipient.Street,
                        &s.Recipient.HouseNo, &s.Recipient.Zip,   &s.Recipient.City,     &s.Recipient.Country,
                        &s.Recipient.Email, &s.Recipient.Phone};
  for (auto* f : emp) *f = r.get<std::string>(i++);
  s.SenderJSON = r.opt<std::string>(i++);
  s.LabelPath = r.opt<std::string>(i++);
  s.LabelFormat = r.get<std::string>(i++);
  s.ErrorMessage = r.opt<std::string>(i++);
  s.CreatedBy = r.opt<int64_t>(i++);
  s.CreatedAt = r.get<std::string>(i++);
  s.CancelledAt = r.opt<std::string>(i++);
  s.CancelledBy = r.opt<int64_t>(i++);
  s.Source = r.get<std::string>(i++);
  s.ShopConnectionID = r.opt<int64_t>(i++);
  s.ShopName = r.get<std::string>(i++);
  s.ShopPlatform = r.get<std::string>(i++);
  s.ExternalRef = r.opt<std::string>(i++);
  s.SyncedAt = r.opt<std::string>(i++);
  s.AddressWarning = r.opt<std::string>(i++);
  s.CarrierName = r.get<std::string>(i++);
  s.Carrier = r.get<std::string>(i++);
  s.APIType = r.get<std::string>(i++);
  {
    // Declarators of one declaration are initialised from left to right, so i++ is well ordered
    // here. As arguments of a single anzeigeName call the three reads would have no fixed order
    // and could swap the names.
    const auto firma = r.get<std::string>(i++), vor = r.get<std::string>(i++), nach = r.get<std::string>(i++);
    s.CustomerName = anzeigeName(firma, vor, nach);
  }
  s.CustomerNumber = r.get<std::string>(i++);
  {
    const auto firma = r.get<std::string>(i++), vor = r.get<std::string>(i++), nach = r.get<std::string>(i++);
    s.ContactName = anzeigeName(firma, vor, nach);
  }
  s.DocumentNumber = r.get<std::string>(i++);
  s.DocumentType = r.get<std::string>(i++);
  // Holds the parent of the shipment's document at first. For a delivery note verwandteBelege
  // replaces it with the follow-up document or clears it.
  s.RelatedDocumentID = r.opt<int64_t>(i++);
  s.CreatedByName = r.get<std::string>(i++);
  return s;
}

// The related documents of a page of shipments, two queries for the page:
// the newest invoice or credit note made from a delivery note, and the
// parent of an invoice or credit note.
void verwandteBelege(const db::DB& db, std::vector<Shipment>& rows) {
  std::vector<int64_t> lieferscheine, eltern;
  for (const auto& s : rows) {
    if (!s.DocumentID) continue;
    if (s.DocumentType == "delivery_note") lieferscheine.push_back(*s.DocumentID);
    else if ((s.DocumentType == "invoice" || s.DocumentType == "credit_note") && s.RelatedDocumentID)
      eltern.push_back(*s.RelatedDocumentID);
  }
  // Joins ids as text, {4, 9} giving "4, 9". They are integers, so no quoting is needed. An empty
  // list would give "IN ()", which is why both queries are guarded by empty(). An id shared by
  // several shipments is simply repeated.
  auto liste = [](const std::vector<int64_t>& ids) {
    std::string in;
    for (auto id : ids) in += (in.empty() ? "" : ", ") + std::to_string(id);
    return in;
  };
  struct Beleg {
    int64_t id;
    std::string nummer, typ;
  };
  std::map<int64_t, Beleg> ausLieferschein, elternBeleg;
  try {
    // Rows come in ascending id and each assignment replaces the one before under the same parent,
    // so the highest id remains. With invoices 7 and 9 made from delivery note 4, entry 4 ends as
    // 9; without the ORDER BY the winner would be left to chance.
    if (!lieferscheine.empty())
      for (const auto& r : db.query(
               "SELECT `parent_document_id`, `id`, COALESCE(`document_number`, ''), `document_type` FROM `documents` "
               "WHERE `document_type` IN ('invoice', 'credit_note') AND `parent_document_id` IN (" +
               liste(lieferscheine) + ") ORDER BY `id`"))
        ausLieferschein[r.get<int64_t>(0)] = {r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3)};
    if (!eltern.empty())
      for (const auto& r : db.query("SELECT `id`, COALESCE(`document_number`, ''), `document_type` FROM `documents` "
                                    "WHERE `id` IN (" + liste(eltern) + ")"))
        elternBeleg[r.get<int64_t>(0)] = {r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)};
  } catch (const std::exception& e) {
    // The related document is an aid on the list; its absence is shown as none.
    log::line(log::kWarnung, std::string("Sendungen: verwandte Belege nicht lesbar: ") + e.what());
  }
  for (auto& s : rows) {
    if (!s.DocumentID) continue;
    if (s.DocumentType == "delivery_note") {
      auto it = ausLieferschein.find(*s.DocumentID);
      if (it == ausLieferschein.end()) {
        // The id still set here is the delivery note's own parent, not a document made from it, so
        // it must not be shown as the follow-up.
        s.RelatedDocumentID.reset();
        continue;
      }
      s.RelatedDocumentID = it->second.id;
      s.RelatedDocumentNumber = it->second.nummer;
      s.RelatedDocumentType = it->second.typ;
    } else if ((s.DocumentType == "invoice" || s.DocumentType == "credit_note") && s.RelatedDocumentID) {
      auto it = elternBeleg.find(*s.RelatedDocumentID);
      // The parent id stays set while its number and type remain empty, so a reader of the row can
      // meet an id without a number.
      if (it == elternBeleg.end()) continue;
      s.RelatedDocumentNumber = it->second.nummer;
      s.RelatedDocumentType = it->second.typ;
    }
  }
}

// Translates the sort key into fixed column expressions; the text of f.Sort itself never enters
// the SQL. A key not listed sorts by created_at in the direction asked for.
std::string ordnung(const ShipmentFilter& f) {
  // Without a sort key the newest come first and f.Desc has no effect.
  if (f.Sort.empty()) return " ORDER BY s.`created_at` DESC, s.`id` DESC";
  const std::string dir = f.Desc ? " DESC" : " ASC";
  std::vector<std::string> terme;
  // The id closes each list of terms as a tie-breaker. Many shipments share a status, and without
  // it their order could differ between two page queries, repeating or losing rows.
  if (f.Sort == "status") terme = {"s.`status`", "s.`id`"};
  else if (f.Sort == "carrier")
    terme = {"COALESCE(c.`carrier`, s.`carrier_code`)", "COALESCE(c.`name`, s.`carrier_label`)", "s.`id`"};
  else if (f.Sort == "customer") terme = {"cu.`company_name`", "cu.`last_name`", "s.`id`"};
  else if (f.Sort == "document") terme = {"d.`document_number`", "s.`id`"};
  else if (f.Sort == "tracking") terme = {"s.`tracking_number`", "s.`id`"};
  else if (f.Sort == "recipient") terme = {"s.`recipient_name1`", "s.`id`"};
  else terme = {"s.`created_at`", "s.`id`"};
  std::string o = " ORDER BY ";
  // The direction is attached to every term, the id included: "status" with Desc becomes
  // "s.`status` DESC, s.`id` DESC".
  for (size_t i = 0; i < terme.size(); ++i) o += (i ? ", " : "") + terme[i] + dir;
  return o;
}

}  // namespace

// Parses the stored JSON anew on each call. No stored sender and unreadable JSON both give an
// empty Address.
Address Shipment::Sender() const { return SenderJSON ? AddressFromJSON(*SenderJSON) : Address{}; }

// Builds one WHERE text with its parameters, then uses both for the count and for the rows. Each
// condition must push its values in the moment its placeholders are added, because they are
// matched by position. Filters left at their defaults add nothing, and those set are combined with
// AND.
ShipmentListe ListShipments(const db::DB& db, const ShipmentFilter& f) {
  std::string wo = " WHERE 1=1";
  db::Params p;
  if (f.BetriebID > 0) {
    wo += " AND s.`betrieb_id` = ?";
    p.push_back(f.BetriebID);
  }
  if (f.CarrierID > 0) {
    wo += " AND s.`carrier_id` = ?";
    p.push_back(f.CarrierID);
  }
  if (!f.Carrier.empty()) {
    // The same fallback as in the column list, so a label taken over from a shop without a carrier
    // row is found by its stored code.
    wo += " AND COALESCE(c.`carrier`, s.`carrier_code`) = ?";
    p.push_back(f.Carrier);
  }
  if (!f.Source.empty()) {
    wo += " AND COALESCE(s.`source`, 'kh') = ?";
    p.push_back(f.Source);
  }
  // "undownloaded" is not a stored status, so it has to be caught before the general comparison,
  // which would look for it literally and find nothing.
  if (f.Status == "undownloaded") {
    wo += " AND s.`status` = 'created' AND s.`label_downloaded_at` IS NULL";
  } else if (!f.Status.empty()) {
    wo += " AND s.`status` = ?";
    p.push_back(f.Status);
  }
  if (f.DocumentID > 0) {
    wo += " AND s.`document_id` = ?";
    p.push_back(f.DocumentID);
  }
  if (f.CustomerID > 0) {
    // A shipment belongs to the customer directly or through its document. The two placeholders
    // need the value twice.
    wo += " AND (s.`customer_id` = ? OR d.`customer_id` = ?)";
    p.push_back(f.CustomerID);
    p.push_back(f.CustomerID);
  }
  if (f.NurBetriebe) {
    // A restriction to no Betrieb at all must yield no rows. Leaving the condition out would list
    // every Betrieb instead, and an empty IN list is not portable SQL.
    if (f.BetriebIDs.empty()) {
      wo += " AND 1=0";
    } else {
      wo += " AND s.`betrieb_id` IN (" + db::inListe(f.BetriebIDs, p) + ")";
    }
  }
  if (!f.DateFrom.empty()) {
    wo += " AND s.`created_at` >= ?";
    // created_at carries a time, so a bare day is widened to its first and last second. From and
    // to "2026-03-01" cover 00:00:00 through 23:59:59, both ends included.
    p.push_back(f.DateFrom + " 00:00:00");
  }
  if (!f.DateTo.empty()) {
    wo += " AND s.`created_at` <= ?";
    p.push_back(f.DateTo + " 23:59:59");
  }
  if (const std::string q = trim(f.Search); !q.empty()) {
    const std::string muster = "%" + q + "%";
    const char* spalten[] = {"s.`tracking_number`", "s.`recipient_name1`", "s.`recipient_name2`",
                             "s.`recipient_city`",  "s.`reference`",       "d.`document_number`",
                             "cu.`company_name`",   "cu.`first_name`",     "cu.`last_name`",
                             "cu.`customer_number`", "ct.`company`",       "ct.`last_name`"};
    // The brackets keep the OR chain together; without them AND would bind tighter and a hit in a
    // later column would bypass the other filters. The pattern is pushed once per column, twelve
    // times.
    wo += " AND (";
    bool erst = true;
    for (const char* sp : spalten) {
      wo += std::string(erst ? "" : " OR ") + sp + " LIKE ?";
      erst = false;
      p.push_back(muster);
    }
    wo += ")";
  }
  ShipmentListe out;
  // Without paging the rows are all of them, and their number the count.
  const bool gezaehlt = f.Limit >= 1;
  if (gezaehlt) {
    try {
      // The count joins only the tables its conditions name: over a large
      // table the outer joins of the rows would cost it several times over.
      std::string joins = " FROM `shipping_shipments` s";
      // Must follow the conditions above: a search names cu, ct and d, a customer filter names d,
      // a carrier filter names c. A new condition on another alias needs its join added here, or
      // paged listings fail while unpaged ones still work.
      const bool suche = !trim(f.Search).empty();
      if (!f.Carrier.empty()) joins += " LEFT JOIN `shipping_carriers` c ON c.`id` = s.`carrier_id`";
      if (suche) {
        joins += " LEFT JOIN `customers` cu ON cu.`id` = s.`customer_id` LEFT JOIN `contacts` ct ON ct.`id` = "
                 "s.`contact_id`";
      }
      if (suche || f.CustomerID > 0) joins += " LEFT JOIN `documents` d ON d.`id` = s.`document_id`";
      out.Total = db.queryRow("SELECT COUNT(*)" + joins + wo, p).get<int64_t>(0);
    } catch (const std::exception&) {
      rethrowWrapped("Sendungen konnten nicht gezählt werden");
    }
  }
  std::string sql = std::string(kSpalten) + kJoins + kMehrJoins + wo + ordnung(f);
  // Limit and offset are integers and are written straight into the text. A negative offset counts
  // as 0, and without a limit the offset is ignored.
  if (f.Limit >= 1) sql += " LIMIT " + std::to_string(f.Limit) + " OFFSET " + std::to_string(std::max<int64_t>(0, f.Offset));
  try {
    for (const auto& r : db.query(sql, p)) out.Rows.push_back(scanShipment(r));
  } catch (const std::exception&) {
    rethrowWrapped("Sendungen konnten nicht geladen werden");
  }
  if (!gezaehlt) out.Total = int64_t(out.Rows.size());
  verwandteBelege(db, out.Rows);
  return out;
}

Shipment GetShipment(const db::DB& db, int64_t id) {
  // A list of one, because verwandteBelege works on a batch.
  std::vector<Shipment> eine{
      scanShipment(db.queryRow(std::string(kSpalten) + kJoins + kMehrJoins + " WHERE s.`id` = ?", {id}))};
  verwandteBelege(db, eine);
  return eine.front();
}

// Reads in blocks into a map and then rebuilds the caller's order from it, since an IN list
// promises no order of its own.
std::vector<Shipment> GetShipments(const db::DB& db, const std::vector<int64_t>& ids) {
  constexpr size_t kJeAnweisung = 500;
  std::map<int64_t, Shipment> gelesen;
  // Blocks of at most 500 keep the number of placeholders per statement bounded: 1200 ids become
  // statements of 500, 500 and 200. An empty list runs none.
  for (size_t a = 0; a < ids.size(); a += kJeAnweisung) {
    db::Params p;
    const std::string in =
        db::inListe(std::span<const int64_t>(ids).subspan(a, std::min(ids.size() - a, kJeAnweisung)), p);
    std::vector<Shipment> rows;
    for (const auto& r : db.query(std::string(kSpalten) + kJoins + kMehrJoins + " WHERE s.`id` IN (" + in + ")", p))
      rows.push_back(scanShipment(r));
    verwandteBelege(db, rows);
    for (auto& sh : rows) gelesen[sh.ID] = std::move(sh);
  }
  std::vector<Shipment> out;
  // Copies rather than moves, since an id given twice appears twice in the result.
  for (int64_t id : ids)
    if (auto it = gelesen.find(id); it != gelesen.end()) out.push_back(it->second);
  return out;
}

// The status check sits in the UPDATE itself, so a second call changes nothing and the first time
// and user stay recorded. A userID of 0 or below is stored as NULL, meaning no known user.
void MarkCancelled(const db::DB& db, int64_t id, int64_t userID) {
  db.exec(
      "UPDATE `shipping_shipments` SET `status` = 'cancelled', `cancelled_at` = CURRENT_TIMESTAMP, `cancelled_by` = ? "
      "WHERE `id` = ? AND `status` IN ('created', 'cancelling')",
      {userID > 0 ? db::Value(userID) : db::Value(), id});
}

void MarkLabelDownloaded(const db::DB& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  // The time must be the first parameter: its placeholder stands before the IN list, whose values
  // inListe appends after it.
  db::Params p{uhr::jetztText()};
  const std::string in = db::inListe(ids, p);
  try {
    // Applies whatever the status, and a repeated download replaces the earlier time.
    db.exec("UPDATE `shipping_shipments` SET `label_downloaded_at` = ? WHERE `id` IN (" + in + ")", p);
  } catch (const std::exception& e) {
    // The download itself succeeded; only the mark of it is missing.
    log::line(log::kWarnung, std::string("Paketschein-Download nicht vermerkt: ") + e.what());
  }
}


// Looks for the code anywhere in the lower-cased name, so "Briefpostversand" gives "post". The
// order of the list decides when several fit: "Deutsche Post DHL" gives "dhl" because "dhl" is
// tried before "post".
std::string CarrierAusName(std::string_view name) {
  const std::string n = toLower(trim(name));
  if (n.empty()) return "other";
  for (const char* c : {"dhl", "dpd", "hermes", "gls", "ups", "fedex", "post"})
    if (n.find(c) != std::string::npos) return c;
  return "other";
}

// Expects the lower-case codes that CarrierAusName returns; "DHL" matches none and gives an empty
// link. The number is trimmed first, so one of blanks only counts as empty.
std::string TrackingURL(std::string_view carrier, std::string_view number) {
  const std::string n = trim(number);
  if (n.empty()) return {};
  if (carrier == "dhl") return "https://www.dhl.de/de/privatkunden/pakete-empfangen/verfolgen.html?piececode=" + n;
  if (carrier == "dpd") return "https://tracking.dpd.de/parcelstatus?query=" + n + "&locale=de_DE";
  if (carrier == "gls") return "https://gls-group.eu/DE/de/paketverfolgung?match=" + n;
  if (carrier == "ups") return "https://www.ups.com/track?loc=de_DE&tracknum=" + httpd::queryEscape(n);
  if (carrier == "post")
    return "https://www.deutschepost.de/de/s/sendungsverfolgung.html?piececode=" + httpd::queryEscape(n);
  if (carrier == "fedex") return "https://www.fedex.com/fedextrack/?trknbr=" + httpd::queryEscape(n);
  if (carrier == "hermes")
    return "https://www.myhermes.de/empfangen/sendungsverfolgung/sendungsinformation/#" + n;
  return {};
}

// Name, street, zip, city and country are written even when empty, the other fields only when
// filled. A field left out reads back as empty, so the round trip through AddressFromJSON keeps
// the values.
std::string AddressToJSON(const Address& a) {
  json::object o;
  o["name1"] = a.Name1;
  if (!a.Name2.empty()) o["name2"] = a.Name2;
  if (!a.Addition.empty()) o["addition"] = a.Addition;
  o["street"] = a.Street;
  if (!a.HouseNo.empty()) o["house_no"] = a.HouseNo;
  o["zip"] = a.Zip;
  o["city"] = a.City;
  o["country"] = a.Country;
  if (!a.Email.empty()) o["email"] = a.Email;
  if (!a.Phone.empty()) o["phone"] = a.Phone;
  return json::serialize(o);
}

// Tolerant by design of its error handling: a syntax error is reported through ec instead of
// thrown, and anything but an object gives an empty Address.
Address AddressFromJSON(std::string_view text) {
  Address a;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (ec || !v.is_object()) return a;
  const auto& o = v.get_object();
  auto t = [&](const char* k, std::string& feld) {
    auto it = o.find(k);
    // A key that is missing or holds another type, such as a number for "zip", leaves the field
    // empty without affecting the rest.
    if (it != o.end() && it->value().is_string()) feld = std::string(it->value().get_string());
  };
  t("name1", a.Name1);
  t("name2", a.Name2);
  t("addition", a.Addition);
  t("street", a.Street);
  t("house_no", a.HouseNo);
  t("zip", a.Zip);
  t("city", a.City);
  t("country", a.Country);
  t("email", a.Email);
  t("phone", a.Phone);
  return a;
}

}  // namespace kh::shipping
