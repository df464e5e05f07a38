#include "belegexport/profil.h"

namespace kh::belegexport {

std::string Profil::WochentagText() const {
  static const char* const kTage[] = {"montags",  "dienstags", "mittwochs", "donnerstags",
                                      "freitags", "samstags",  "sonntags"};
  if (Wochentag < 1 || Wochentag > 7) return kTage[0];
  return kTage[Wochentag - 1];
}

std::vector<Profil> ProfileListe(const db::DB& db, const std::vector<int64_t>& betriebIDs) {
  std::string sql =
      "SELECT `id`, `betrieb_id`, `name`, `is_active`, `target_type`, `auto_enabled`, `auto_day`, "
      "COALESCE(`auto_interval`, 'month'), COALESCE(`auto_weekday`, 1) FROM `tax_advisor_transfers`";
  db::Params args;
  if (!betriebIDs.empty()) {
    sql += " WHERE `betrieb_id` IN (";
    for (size_t i = 0; i < betriebIDs.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(betriebIDs[i]);
    }
    sql += ")";
  }
  sql += " ORDER BY `betrieb_id`, `name`, `id`";
  std::vector<Profil> out;
  for (const auto& row : db.query(sql, args)) {
    Profil p;
    p.ID = row.get<int64_t>(0);
    p.BetriebID = row.opt<int64_t>(1).value_or(0);
    p.Name = row.get<std::string>(2);
    p.Aktiv = row.opt<int64_t>(3).value_or(0) != 0;
    p.Zielart = row.get<std::string>(4);
    p.Automatik = row.opt<int64_t>(5).value_or(0) != 0;
    p.Tag = row.opt<int64_t>(6).value_or(0);
    p.Intervall = row.get<std::string>(7) == "week" ? "woche" : "monat";
    p.Wochentag = row.get<int64_t>(8);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kh::belegexport
