/*
 * Converts shipping records into the key and value maps that page templates read. The larger
 * converters build on the small ones: connections and shipments embed address maps, and the API
 * table is assembled from option and field maps. Optional values are flattened on the way, text to
 * an empty string and numbers to 0, so templates need not tell unset from empty. Shipments with an
 * error status also get a link for making the label again. The functions keep no state; the keys
 * are the contract with the templates, so renaming one means changing its readers too.
 */
#include "web/versand/ansicht.h"

#include "fmtde/fmtde.h"
#include "httpd/http.h"
#include "shipping/service.h"

namespace kh::web {
namespace {

tmpl::Map optionWerte(const shipping::Option& o) {
  return {{"Value", o.Value}, {"Label", o.Label}, {"MaxKg", o.MaxKg}};
}

// Secret and Advanced are passed on as flags for the template to act on. Options is an empty list
// for fields without choices.
tmpl::Map feldWerte(const shipping::FieldInfo& f) {
  tmpl::List optionen;
  for (const auto& o : f.Options) optionen.push_back(optionWerte(o));
  return {{"Advanced", f.Advanced}, {"Key", f.Key},     {"Label", f.Label}, {"Secret", f.Secret},
          {"Required", f.Required}, {"Help", f.Help},   {"Type", f.Type},   {"Options", std::move(optionen)}};
}

std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

// Where an aborted label is made again: the shipping card of its document,
// or the manual label filled with what the attempt was asked for.
std::string erneutURL(const shipping::Shipment& s) {
  // A missing ID and 0 both count as no document, so the optional is dereferenced only when it
  // holds a positive value.
  if (s.DocumentID.value_or(0) > 0 && (s.DocumentType == "invoice" || s.DocumentType == "delivery_note"))
    return (s.DocumentType == "delivery_note" ? "/betriebe/delivery-notes/" : "/betriebe/invoices/") +
           std::to_string(*s.DocumentID) + "#versand";
  std::string q = "/betriebe/shipping?tab=create";
  // Empty values add no parameter at all. Escaping is needed because a name containing & would
  // otherwise start a new parameter.
  const auto feld = [&](const char* name, const std::string& wert) {
    if (!wert.empty()) q += std::string("&") + name + "=" + httpd::queryEscape(wert);
  };
  if (s.CarrierID > 0) feld("carrier_id", std::to_string(s.CarrierID));
  if (s.CustomerID.value_or(0) > 0) feld("customer_id", std::to_string(*s.CustomerID));
  if (s.ContactID.value_or(0) > 0) feld("contact_id", std::to_string(*s.ContactID));
  const shipping::Address& a = s.Recipient;
  feld("name1", a.Name1);
  feld("name2", a.Name2);
  feld("street", a.Street);
  feld("house_no", a.HouseNo);
  feld("zip", a.Zip);
  feld("city", a.City);
  feld("country", a.Country);
  feld("email", a.Email);
  feld("phone", a.Phone);
  // The weight is written with a decimal comma, as in the input field, and left out when unknown
  // or 0.
  if (s.WeightKg.value_or(0) > 0) feld("weight_kg", gewichtText(*s.WeightKg));
  feld("reference", text(s.Reference));
  return q;
}

}  // namespace

// The comparison also turns 0 and negative weights into an empty text, so a form shows a blank
// field. 2.5 becomes "2,500".
std::string gewichtText(double kg) { return kg > 0 ? fmtde::InputNumDE(kg, 3) : std::string(); }

// Shared by senders, recipients and suggested addresses, so templates find the same ten keys in
// each of them. A default address yields the full set of keys as well.
tmpl::Map anschriftWerte(const shipping::Address& a) {
  return {{"Name1", a.Name1}, {"Name2", a.Name2}, {"Addition", a.Addition}, {"Street", a.Street},
          {"HouseNo", a.HouseNo}, {"Zip", a.Zip}, {"City", a.City}, {"Country", a.Country},
          {"Email", a.Email}, {"Phone", a.Phone}};
}

// Joins the stored connection with the description of its API type. A template sees only what is
// listed here; credential values are not among the keys.
tmpl::Map verbindungWerte(const shipping::Connection& c) {
  const auto& info = c.Info();
  return {{"ID", c.ID},
          {"BetriebID", c.BetriebID},
          {"Name", c.Name},
          {"Carrier", c.Carrier.empty() ? info.Carrier : c.Carrier},
          {"APIType", c.APIType},
          {"APILabel", info.Label},
          {"APIAudience", info.Audience},
          {"EndpointsVerified", info.EndpointsVerified},
          {"LocalCancelOnly", info.LocalCancelOnly},
          {"IsDefault", c.IsDefault},
          {"IsActive", c.IsActive},
          {"Sandbox", c.Sandbox},
          {"BaseURL", text(c.BaseURL)},
          {"Sender", anschriftWerte(c.Sender)},
          {"LastTestAt", text(c.LastTestAt)},
          {"LastTestStatus", text(c.LastTestStatus)},
          {"LastTestMessage", text(c.LastTestMessage)}};
}

// Sorts the input fields into groups the form shows separately: credentials split by Advanced,
// settings split by whether they are a select. Within each group the order of the table is kept.
tmpl::Map apiWerte(const shipping::APIInfo& a) {
  tmpl::List cred, erweitert, setFelder, auswahl, produkte, formate;
  // The conditional yields a reference to one of the two lists, so the field is added to the list
  // itself and not to a copy.
  for (const auto& f : a.CredentialFields) (f.Advanced ? erweitert : cred).push_back(feldWerte(f));
  for (const auto& f : a.SettingFields) (f.Type == "select" ? auswahl : setFelder).push_back(feldWerte(f));
  for (const auto& o : a.Products) produkte.push_back(optionWerte(o));
  for (const auto& o : a.LabelFormats) formate.push_back(optionWerte(o));
  return {{"Type", a.Type},
          {"Carrier", a.Carrier},
          {"Label", a.Label},
          {"Audience", a.Audience},
          {"Description", a.Description},
          {"EndpointsVerified", a.EndpointsVerified},
          {"LocalCancelOnly", a.LocalCancelOnly},
          {"CredentialFields", std::move(cred)},
          {"AdvancedFields", std::move(erweitert)},
          {"SettingFields", std::move(setFelder)},
          {"SelectFields", std::move(auswahl)},
          {"Products", std::move(produkte)},
          {"LabelFormats", std::move(formate)}};
}

tmpl::List apiListe() {
  tmpl::List out;
  for (const auto& a : shipping::APIs()) out.push_back(apiWerte(a));
  return out;
}

// For DocumentID and CustomerID, 0 stands for no link, and for WeightKg an unknown weight.
tmpl::Map sendungWerte(const shipping::Shipment& s) {
  // HasLabel needs a path that is both set and not empty. ErneutURL is filled only for the error
  // status, the same condition as Abgebrochen, so a template can rely on either.
  return {{"ID", s.ID},
          {"BetriebID", s.BetriebID},
          {"CarrierID", s.CarrierID},
          {"DocumentID", s.DocumentID.value_or(0)},
          {"CustomerID", s.CustomerID.value_or(0)},
          {"Status", s.Status},
          {"TrackingNumber", text(s.TrackingNumber)},
          {"TrackingURL", text(s.TrackingURL)},
          {"LabelDownloadedAt", text(s.LabelDownloadedAt)},
          {"NotifySentAt", text(s.NotifySentAt)},
          {"NotifySentTo", s.NotifySentTo},
          {"NotifyCount", s.NotifyCount},
          {"ProductCode", text(s.ProductCode)},
          {"WeightKg", s.WeightKg.value_or(0)},
          {"Reference", text(s.Reference)},
          {"Recipient", anschriftWerte(s.Recipient)},
          {"HasLabel", s.LabelPath.has_value() && !s.LabelPath->empty()},
          {"LabelFormat", s.LabelFormat},
          {"ErrorMessage", text(s.ErrorMessage)},
          {"Abgebrochen", s.Status == shipping::kStatusError},
          {"ErneutURL", s.Status == shipping::kStatusError ? erneutURL(s) : std::string()},
          {"CreatedAt", s.CreatedAt},
          {"CancelledAt", text(s.CancelledAt)},
          {"Source", s.Source},
          {"AusShop", s.AusShop()},
          {"ShopName", s.ShopName},
          {"AddressWarning", text(s.AddressWarning)},
          {"CarrierName", s.CarrierName},
          {"Carrier", s.Carrier},
          {"CustomerName", s.CustomerName},
          {"CustomerNumber", s.CustomerNumber},
          {"DocumentNumber", s.DocumentNumber},
          {"DocumentType", s.DocumentType},
          {"CreatedByName", s.CreatedByName}};
}

}  // namespace kh::web
