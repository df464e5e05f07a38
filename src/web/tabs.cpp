/*
 * Builds the status tabs from a fixed table of definitions per document type. The overloads that
 * take a database or a list of groups first reduce their input to a count per status and then hand
 * it to the overload working on that map. There the current filter is read from the query, the
 * page's other filters are collected once, and each definition gets its count, link and active
 * mark. The table is built on first use and only read afterwards.
 */
#include "web/tabs.h"

#include <algorithm>
#include <map>

#include "betriebe/belege/beleg_abfragen.h"
#include "betriebe/belege/beleg_listen.h"
#include "common/log.h"
#include "fmtde/text.h"
#include "web/server.h"

namespace kh::web {

namespace {

// The states of two tabs may overlap: an overdue invoice counts under both "Offen" and
// "Überfällig", so the counts of the tabs need not add up to "Alle".
struct statusReiterDef {
  const char* label;
  std::vector<std::string> status;  // empty: every document
  bool warn = false;
};

// The pointer leads into a static table and stays valid; nullptr means the type has no tabs.
const std::vector<statusReiterDef>* definitionen(std::string_view docType) {
  static const std::map<std::string, std::vector<statusReiterDef>, std::less<>> defs = {
      {"invoice",
       {{"Alle", {}},
        {"Entwürfe", {"draft"}},
        {"Offen", {"open", "sent", "partially_paid", "overdue"}},
        {"Überfällig", {"overdue"}, true},
        {"Bezahlt", {"paid"}}}},
      {"self_billing",
       {{"Alle", {}},
        {"Entwürfe", {"draft"}},
        {"Offen", {"open", "sent", "partially_paid", "overdue"}},
        {"Ausgezahlt", {"paid"}}}},
      {"offer",
       {{"Alle", {}},
        {"Entwürfe", {"draft"}},
        {"Offen", {"open"}},
        {"Gesendet", {"sent"}},
        {"Angenommen", {"accepted"}},
        {"Abgerechnet", {"billed"}}}},
      {"delivery_note", {{"Alle", {}}, {"Entwürfe", {"draft"}}, {"Offen", {"open", "sent"}}, {"Abgerechnet", {"billed"}}}},
  };
  auto it = defs.find(docType);
  return it == defs.end() ? nullptr : &it->second;
}

// Form encoding of one name or value: unreserved characters stay, the blank
// becomes "+", everything else %XX.
void queryEscape(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  // Bytes are taken as unsigned so that both halves index hex from 0 to 15: 0xC3 gives 12 and 3,
  // written "%C3". A signed char would shift to a negative index.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// Names in sorted order, the values of a name in their order.
std::string encode(const httpd::Values& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      queryEscape(out, name);
      out += '=';
      queryEscape(out, v);
    }
  }
  return out;
}

// Sorts its own copy, so lists compare equal whatever their order: sent and open give "open,sent".
// Duplicates stay, so open chosen twice gives "open,open" and matches no tab.
std::string joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += v[i];
  }
  return out;
}

}  // namespace

std::vector<statusReiter> belegStatusReiter(const db::DB& db, httpd::Request& r, std::string_view docType,
                                            int64_t betriebID, std::string_view basePath, std::string_view filterParam) {
  if (!definitionen(docType)) return {};

  std::map<std::string, int64_t> anzahl;
  try {
    anzahl = betriebe::BelegeJeStatus(db, docType, betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Statusreiter " + std::string(docType) + ": " + e.what());
    anzahl.clear();
  }
  return belegStatusReiter(anzahl, r, docType, basePath, filterParam);
}

std::vector<statusReiter> belegStatusReiter(const std::vector<betriebe::BelegGruppe>& gruppen, httpd::Request& r,
                                            std::string_view docType, std::string_view basePath,
                                            std::string_view filterParam) {
  std::map<std::string, int64_t> anzahl;
  // Entries of the same type and status add up instead of replacing each other.
  for (const auto& g : gruppen)
    if (g.Typ == docType) anzahl[g.Status] += g.Anzahl;
  return belegStatusReiter(anzahl, r, docType, basePath, filterParam);
}

std::vector<statusReiter> belegStatusReiter(const std::map<std::string, int64_t>& anzahl, httpd::Request& r,
                                            std::string_view docType, std::string_view basePath,
                                            std::string_view filterParam) {
  const auto* defs = definitionen(docType);
  if (!defs) return {};
  // Includes states that no tab lists, which therefore appear under "Alle" alone.
  int64_t gesamt = 0;
  for (const auto& [status, n] : anzahl) gesamt += n;

  const httpd::Values& query = r.query();
  std::vector<std::string> gewaehlt;
  // Blank values are dropped, so a filter sent empty counts as no selection and marks "Alle".
  if (auto it = query.find(std::string(filterParam)); it != query.end()) {
    for (const auto& v : it->second) {
      std::string t = fmtde::trimSpace(v);
      if (!t.empty()) gewaehlt.push_back(std::move(t));
    }
  }
  const std::string gewaehltText = joined(gewaehlt);

  httpd::Values behalten;
  for (const auto& [name, values] : query) {
    // Both filter names go, whichever one this page uses, so no link carries a second state filter
    // under the other name. Without page, the new selection does not open on a page number of the
    // old one.
    if (name == filterParam || name == "page" || name == "pay[]" || name == "status") continue;
    std::vector<std::string> keep;
    for (const auto& v : values) {
      if (!fmtde::trimSpace(v).empty()) keep.push_back(v);
    }
    if (!keep.empty()) behalten[name] = std::move(keep);
  }

  std::vector<statusReiter> out;
  for (const auto& def : *defs) {
    httpd::Values params = behalten;
    int64_t n = gesamt;
    // For "Alle" neither branch value changes: the link has no state filter and the count stays
    // the total.
    if (!def.status.empty()) {
      auto& vals = params[std::string(filterParam)];
      vals.clear();
      // Under this name the link carries one value. The offer tabs list at most one state each, so
      // their links lose nothing.
      if (filterParam == "status") {
        vals.push_back(def.status.front());
      } else {
        vals = def.status;
      }
      n = 0;
      for (const auto& s : def.status) {
        if (auto it = anzahl.find(s); it != anzahl.end()) n += it->second;
      }
    }
    statusReiter t;
    t.Label = def.label;
    t.Anzahl = n;
    t.Link = std::string(basePath);
    if (std::string q = encode(params); !q.empty()) t.Link += "?" + q;
    // The selection must equal the tab's states exactly. Invoices filtered by "sent" alone match
    // no tab, since "Offen" stands for four states, and then none is active.
    t.Aktiv = joined(def.status) == gewaehltText;
    t.Warn = def.warn && n > 0;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<statusReiter> belegStatusReiter(Server& srv, httpd::Request& r, std::string_view docType, int64_t betriebID,
                                            std::string_view basePath, std::string_view filterParam) {
  return belegStatusReiter(srv.DB, r, docType, betriebID, basePath, filterParam);
}

}  // namespace kh::web
