/*
 * Reads the carrier connections from `shipping_carriers`, derives the shipping methods each one
 * offers, and turns a choice of connection and method into a form value or a label and back. Every
 * read of a connection goes through one column list and one row scanner, which have to change
 * together. SendungsartenDerVerbindung is the single source of methods: the picker groups, the
 * search by id, the search by typed text and the labels all build on it. The list order from
 * ListConnections carries over to the active connections and decides the fallback default.
 */
#include "shipping/versand.h"

#include "shipping/api.h"
#include "shipping/internetmarke.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "db/kept.h"

namespace kh::shipping {
namespace {

// scanConnection reads these columns by position, so a new or moved column shifts its indexes. The
// sender fields are read as plain strings and get COALESCE; the other nullable columns stay NULL
// and become empty optionals. There is no WHERE clause, so that callers can append their own.
const char* const kVerbindungSpalten =
    "SELECT `id`, `betrieb_id`, `name`, `carrier`, `api_type`, `is_default`, `is_active`, `sandbox`, `base_url`, "
    "`credentials_enc`, `credentials_iv`, `settings_json`, COALESCE(`sender_name1`, ''), COALESCE(`sender_name2`, ''), "
    "COALESCE(`sender_street`, ''), COALESCE(`sender_house_no`, ''), COALESCE(`sender_zip`, ''), "
    "COALESCE(`sender_city`, ''), COALESCE(`sender_country`, ''), COALESCE(`sender_email`, ''), "
    "COALESCE(`sender_phone`, ''), `last_test_at`, `last_test_status`, `last_test_message` FROM `shipping_carriers`";

Connection scanConnection(const db::Row& r) {
  Connection c;
  c.ID = r.get<int64_t>(0);
  c.BetriebID = r.get<int64_t>(1);
  c.Name = r.get<std::string>(2);
  c.Carrier = r.get<std::string>(3);
  c.APIType = r.get<std::string>(4);
  c.IsDefault = r.get<int64_t>(5) != 0;
  c.IsActive = r.get<int64_t>(6) != 0;
  c.Sandbox = r.get<int64_t>(7) != 0;
  c.BaseURL = r.opt<std::string>(8);
  c.CredentialsEnc = r.opt<std::string>(9);
  c.CredentialsIV = r.opt<std::string>(10);
  c.SettingsJSON = r.opt<std::string>(11);
  // Same order as the sender columns in the SELECT: i = 0 is column 12 (Name1), i = 8 is column 20
  // (Phone). The last-test columns follow at 21, so another sender column moves them too.
  std::string* sender[] = {&c.Sender.Name1, &c.Sender.Name2,   &c.Sender.Street, &c.Sender.HouseNo, &c.Sender.Zip,
                           &c.Sender.City,  &c.Sender.Country, &c.Sender.Email,  &c.Sender.Phone};
  for (size_t i = 0; i < 9; ++i) *sender[i] = r.get<std::string>(12 + i);
  c.LastTestAt = r.opt<std::string>(21);
  c.LastTestStatus = r.opt<std::string>(22);
  c.LastTestMessage = r.opt<std::string>(23);
  return c;
}

// The label of a choice given the connection (or none) it names.
std::string bezeichnung(const Connection* c, int64_t id, std::string_view option) {
  std::string opt = trim(option);
  if (id <= 0 || opt.empty()) return {};
  if (!c) return "Schnittstelle #" + std::to_string(id) + ": " + opt;
  // An option the connection does not offer (any more) still gets a text, the bare option, so old
  // choices stay readable.
  for (const auto& a : SendungsartenDerVerbindung(*c))
    if (a.Option == opt) return c->Name + ": " + a.Label;
  return c->Name + ": " + opt;
}

}  // namespace

std::string SendungsartWert(int64_t connectionID, std::string_view option) {
  std::string opt = trim(option);
  if (connectionID <= 0 || opt.empty()) return {};
  return std::to_string(connectionID) + "|" + opt;
}

std::pair<int64_t, std::string> ParseSendungsartWert(std::string_view wert) {
  // The id cannot contain a "|", so the first one is the separator and an option may hold more of
  // them: "7|a|b" gives 7 and "a|b".
  size_t strich = wert.find('|');
  if (strich == std::string_view::npos) return {0, {}};
  std::string_view vorn = wert.substr(0, strich);
  int64_t id = 0;
  auto [ende, fehler] = std::from_chars(vorn.data(), vorn.data() + vorn.size(), id);
  std::string rest = trim(wert.substr(strich + 1));
  // from_chars skips no leading blank and stops at the first character that is no digit. For
  // "7a|x" it reads 7 but ends before the "a", so comparing the end pointer is what rejects it. A
  // number too large for int64_t sets the error code.
  if (vorn.empty() || fehler != std::errc() || ende != vorn.data() + vorn.size() || id <= 0 || rest.empty())
    return {0, {}};
  return {id, rest};
}

std::vector<Sendungsart> SendungsartenDerVerbindung(const Connection& c) {
  const Settings s = SettingsDerVerbindung(c);
  std::vector<Sendungsart> out;
  // One profile is enough to hide all products of the API type. The prefix "profil:" tells a
  // profile key apart from a product code in the stored option.
  if (!s.ProductProfiles.empty()) {
    for (const auto& p : s.ProductProfiles)
      out.push_back({c.ID, "profil:" + p.Key, p.Label, p.Product, p.Key, s.HoechstgewichtFuer(p.Key, p.Product)});
    return out;
  }
  for (const auto& o : c.Info().Products)
    out.push_back({c.ID, o.Value, o.Label, o.Value, "", s.HoechstgewichtProdukt(o.Value)});
  return out;
}

std::vector<Connection> Repository::ListConnections(int64_t betriebID) const {
  std::string sql = kVerbindungSpalten;
  db::Params p;
  if (betriebID > 0) {
    sql += " WHERE `betrieb_id` = ?";
    p.push_back(betriebID);
  }
  // DefaultConnection falls back to the front of this order, so changing it changes which
  // connection is chosen when no default is active.
  sql += " ORDER BY `is_default` DESC, `is_active` DESC, `name`";
  db::Rows rows;
  try {
    // kept while no carrier connection changed
    rows = db::behalteneZeilen(DB, daten::kStammdaten, sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Paketdienst-Schnittstellen konnten nicht geladen werden");
  }
  std::vector<Connection> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanConnection(r));
  return out;
}

std::vector<Connection> Repository::ActiveConnections(int64_t betriebID) const {
  auto alle = ListConnections(betriebID);
  std::erase_if(alle, [](const Connection& c) { return !c.IsActive; });
  return alle;
}

Connection Repository::GetConnection(int64_t id) const {
  std::string sql = kVerbindungSpalten;
  sql += " WHERE `id` = ?";
  // The exception is not wrapped here, unlike in ListConnections, because SendungsartFinden
  // catches db::NoRows by its type.
  return scanConnection(DB.queryRow(sql, {id}));
}

std::optional<Connection> Repository::DefaultConnection(int64_t betriebID) const {
  auto aktive = ActiveConnections(betriebID);
  // Inactive connections are already gone, so a default that was deactivated is passed over in
  // favour of an active one.
  for (const auto& c : aktive)
    if (c.IsDefault) return c;
  if (aktive.empty()) return std::nullopt;
  return aktive.front();
}

std::vector<SendungsartGruppe> Repository::Sendungsarten(int64_t einschliessenID) const {
  auto alle = ListConnections(0);
  std::set<int64_t> betriebe;
  // Inactive connections count as well: a second business whose one connection is inactive already
  // puts the business name on every label.
  for (const auto& c : alle) betriebe.insert(c.BetriebID);
  std::map<int64_t, std::string> betriebNamen;
  if (betriebe.size() > 1) {
    try {
      for (const auto& r : DB.query("SELECT `id`, `name` FROM `betriebe` WHERE `id` IN (SELECT DISTINCT `betrieb_id` "
                                    "FROM `shipping_carriers`)"))
        betriebNamen[r.get<int64_t>(0)] = r.get<std::string>(1);
    } catch (const std::exception&) {
      rethrowWrapped("Paketdienst-Schnittstellen konnten nicht geladen werden");
    }
  }
  std::vector<SendungsartGruppe> out;
  for (const auto& c : alle) {
    if (!c.IsActive && c.ID != einschliessenID) continue;
    SendungsartGruppe g;
    g.ConnectionID = c.ID;
    g.Label = c.Name;
    if (betriebe.size() > 1) g.Label += " · " + betriebNamen[c.BetriebID];
    if (!c.IsActive) g.Label += " (inaktiv)";
    g.Arten = SendungsartenDerVerbindung(c);
    out.push_back(std::move(g));
  }
  // Equal labels are ordered by connection id, which keeps the picker's order the same from call
  // to call. The comparison is by bytes and respects case.
  std::stable_sort(out.begin(), out.end(), [](const SendungsartGruppe& a, const SendungsartGruppe& b) {
    return a.Label != b.Label ? a.Label < b.Label : a.ConnectionID < b.ConnectionID;
  });
  return out;
}

Sendungsart Repository::SendungsartNachBezeichnung(std::string_view text) const {
  const std::string t = trim(text);
  std::string verbindung, art = t;
  // The last colon separates, so a connection's name may contain colons: "A: B: Paket" gives "A:
  // B" and "Paket". With a colon at the very start there is no connection part and the whole text
  // is taken as the method.
  const auto doppelpunkt = t.rfind(':');
  if (doppelpunkt != std::string::npos && doppelpunkt > 0) {
    verbindung = trim(t.substr(0, doppelpunkt));
    art = trim(t.substr(doppelpunkt + 1));
  }
  // The plain name: the label without the business after " · " and
  // without the mark of an inactive connection.
  auto schlicht = [](std::string l) {
    if (endsWith(l, " (inaktiv)")) l.resize(l.size() - std::string(" (inaktiv)").size());
    if (auto p = l.find(" · "); p != std::string::npos) l.resize(p);
    return trim(l);
  };
  std::vector<Sendungsart> treffer;
  for (const auto& g : Sendungsarten(0)) {
    if (endsWith(g.Label, " (inaktiv)")) continue;
    // With several businesses the label "Paket · Nord" is found by that full text or by "Paket".
    // If two businesses each have a "Paket", the short form lets both through, and a method they
    // share ends in the ambiguity error below.
    if (!verbindung.empty() && !equalFold(g.Label, verbindung) && !equalFold(schlicht(g.Label), verbindung)) continue;
    for (const auto& a : g.Arten)
      if (equalFold(a.Label, art) || equalFold(a.Option, art)) treffer.push_back(a);
  }
  if (treffer.size() > 1)
    throw Invalid("Versandart " + quote(t) + " ist nicht eindeutig - bitte als „Schnittstelle: Sendungsart“ angeben");
  if (treffer.empty()) throw Invalid("Versandart " + quote(t) + " ist nicht eingerichtet");
  return treffer.front();
}

Repository::Fund Repository::SendungsartFinden(int64_t connectionID, std::string_view option) const {
  Fund f;
  if (connectionID <= 0) return f;
  // Three results are possible: nothing, the connection alone when it lacks the option, or both.
  // Database errors other than a missing row pass on to the caller.
  try {
    f.verbindung = GetConnection(connectionID);
  } catch (const db::NoRows&) {
    // no such connection: nothing found
    return f;
  }
  std::string opt = trim(option);
  // The list is a temporary that lives until the loop ends, so the match can be moved out instead
  // of copied.
  for (auto& a : SendungsartenDerVerbindung(*f.verbindung))
    if (a.Option == opt) {
      f.art = std::move(a);
      break;
    }
  return f;
}

std::string Repository::SendungsartBezeichnung(int64_t connectionID, std::string_view option) const {
  if (connectionID <= 0 || trim(option).empty()) return {};
  auto f = SendungsartFinden(connectionID, option);
  return bezeichnung(f.verbindung ? &*f.verbindung : nullptr, connectionID, option);
}

std::function<std::string(int64_t, std::string_view)> Repository::SendungsartBezeichner() const {
  // The returned function owns the map, so it may outlive the repository, and copies of it share
  // one map. It is a snapshot: connections saved later are not seen until a new function is made.
  auto verbindungen = std::make_shared<std::map<int64_t, Connection>>();
  for (auto& c : ListConnections(0)) verbindungen->emplace(c.ID, std::move(c));
  return [verbindungen](int64_t id, std::string_view option) {
    auto it = verbindungen->find(id);
    return bezeichnung(it == verbindungen->end() ? nullptr : &it->second, id, option);
  };
}

bool InternetmarkeAktiv(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `shipping_carriers` WHERE `api_type` = 'dp_internetmarke' AND `is_active` = 1")
             .get<int64_t>(0) > 0;
}

}  // namespace kh::shipping
