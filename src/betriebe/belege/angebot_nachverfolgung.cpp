// Offer follow-up: the state lives in seven columns of `documents`; each
// change is one statement after its checks, so two follow-ups recorded at
// the same moment both count.
#include "betriebe/belege/angebot_nachverfolgung.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "common/log.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// The first n characters (not bytes) of a UTF-8 text.
std::string nvZeichen(const std::string& s, size_t n) { return ersteZeichen(s, n); }

// Cuts bytes and is used for dates only; notes and reasons can hold umlauts and go through
// nvZeichen.
std::string nvKurz(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// An empty text becomes NULL, so clearing a date takes the offer out of the count of due
// resubmissions.
db::Value nvOderNull(const std::string& s) { return s.empty() ? db::Value(db::Null{}) : db::Value(s); }

// Year-month-day as a day number; nullopt when it is no calendar date.
std::optional<int64_t> nvTag(const std::string& s) {
  // Shape and digits are checked first, so that std::stoi below cannot throw.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(s.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(s.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(s.substr(8, 2))))};
  // Refuses well-formed texts that name no day, such as 2026-02-31.
  if (!d.ok()) return std::nullopt;
  // Days since 1970-01-01, so two dates can be subtracted: 2026-03-10 less 2026-03-01 gives 9.
  return std::chrono::sys_days(d).time_since_epoch().count();
}

// An empty date passes, as it means no resubmission.
void nvPruefeDatum(const std::string& datum) {
  const std::string t = trim(datum);
  if (!t.empty() && !nvTag(t)) throw Error("Bitte ein gültiges Datum angeben.");
}

// The order is fixed by nvLesen, which reads by position. The list query repeats these columns
// with its table prefix, so a change here has to be made there and in nvLesen too.
const char* kNvSpalten =
    "CAST(`offer_follow_up_date` AS CHAR), `offer_follow_up_note`, CAST(`offer_followed_up_at` AS CHAR), "
    "COALESCE(`offer_follow_up_count`, 0), `offer_outcome`, `offer_lost_reason`, CAST(`offer_decided_at` AS CHAR)";

// The seven follow-up columns from position i of r.
void nvLesen(AngebotNachverfolgung& n, const db::Row& r, size_t i, bool zeitMitUhrzeit) {
  n.Wiedervorlage = nvKurz(trim(r.get<std::string>(i)), 10);
  n.Notiz = r.get<std::string>(i + 1);
  std::string zuletzt = r.get<std::string>(i + 2);
  // Some values carry a T between date and time: "2026-03-10T14:05:00" becomes "2026-03-10 14:05"
  // with the time and "2026-03-10" without it.
  if (auto t = zuletzt.find('T'); t != std::string::npos) zuletzt[t] = ' ';
  n.ZuletztAm = nvKurz(trim(zuletzt), zeitMitUhrzeit ? 16 : 10);
  n.Anzahl = r.get<int64_t>(i + 3);
  n.Ausgang = r.get<std::string>(i + 4);
  n.Ablehnungsgrund = r.get<std::string>(i + 5);
  n.EntschiedenAm = nvKurz(trim(r.get<std::string>(i + 6)), 10);
}

// No list means no restriction. An empty list has to be handled by the caller beforehand. The ids
// are added to p, so the condition must stand behind all other placeholders of the statement.
std::string nvBetriebe(const std::optional<std::vector<int64_t>>& ids, const std::string& spalte, db::Params& p) {
  if (!ids) return "";
  return " AND " + spalte + " IN (" + db::inListe(*ids, p) + ")";
}

}  // namespace

bool AngebotNachverfolgung::Faellig(const std::string& today) const {
  // Year-month-day texts compare like dates. An offer is due on the day itself, and a recorded
  // outcome ends the resubmission.
  return Ausgang.empty() && !Wiedervorlage.empty() && Wiedervorlage <= today;
}

// The last day still counts as valid: the offer expires the day after.
bool AngebotZeile::Abgelaufen(const std::string& today) const { return !GueltigBis.empty() && GueltigBis < today; }

std::string AngebotZeile::Phase() const {
  if (Ausgang == "lost") return "abgelehnt";
  if (Status == "accepted" || Status == "billed") return "angenommen";
  return "offen";
}

// Runs first in each method that writes here. Their updates select by id alone, so this check is
// what keeps invoices and drafts from being changed.
void BelegNachverfolgung::angebotPruefen(int64_t id) const {
  std::optional<db::Row> r;
  r = q1("SELECT `document_type`, `document_number`, `status` FROM `documents` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Angebot nicht gefunden");
  if (r->get<std::string>(0) != "offer") throw Error("dieser Beleg ist kein Angebot");
  if (IsDraftDocumentNumber(r->get<std::string>(1)))
    throw Error("Ein Angebotsentwurf wird erst nach dem Finalisieren nachverfolgt.");
}

AngebotNachverfolgung BelegNachverfolgung::Nachverfolgung(int64_t id) const {
  // The type is part of the condition, so an unknown id and a document of another type both end in
  // NoRows.
  auto r = q1(std::string("SELECT ") + kNvSpalten + " FROM `documents` WHERE `id` = ? AND `document_type` = 'offer'",
              {id});
  if (!r) throw db::NoRows();
  AngebotNachverfolgung n;
  n.DocumentID = id;
  nvLesen(n, *r, 0, true);
  return n;
}

void BelegNachverfolgung::SetzeWiedervorlage(int64_t id, const std::string& datum, const std::string& notiz) const {
  angebotPruefen(id);
  nvPruefeDatum(datum);
  // Both columns are always written, so an empty date or note clears the stored one. The note is
  // trimmed again after the cut, which may leave a blank at its end.
  x("UPDATE `documents` SET `offer_follow_up_date` = ?, `offer_follow_up_note` = ? WHERE `id` = ?",
    {nvOderNull(trim(datum)), nvOderNull(trim(nvZeichen(trim(notiz), 500))), id});
}

void BelegNachverfolgung::Nachgefasst(int64_t id, const std::string& notiz, const std::string& naechste) const {
  angebotPruefen(id);
  nvPruefeDatum(naechste);
  const std::string jetzt = belegJetzt("%Y-%m-%d %H:%M:%S");
  // NULL plus 1 stays NULL in SQL, so COALESCE lets the first follow-up count as 1. Without a next
  // date the old resubmission is cleared, as this follow-up has dealt with it.
  x("UPDATE `documents` SET `offer_followed_up_at` = ?, `offer_follow_up_count` = COALESCE(`offer_follow_up_count`, "
    "0) + 1, `offer_follow_up_date` = ?, `offer_follow_up_note` = ? WHERE `id` = ?",
    {jetzt, nvOderNull(trim(naechste)), nvOderNull(trim(nvZeichen(trim(notiz), 500))), id});
}

void BelegNachverfolgung::AngebotAbgelehnt(int64_t id, const std::string& grund) const {
  angebotPruefen(id);
  std::string g = trim(grund);
  if (g.empty()) throw Error("Bitte einen Grund angeben.");
  std::optional<db::Row> status;
  try {
    status = q1("SELECT `status` FROM `documents` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;  // any other failure of this read is no refusal
  }
  // Only a billed offer is refused. An accepted one can still be marked lost, and Phase then
  // reports it as "abgelehnt".
  if (status && status->get<std::string>(0) == "billed")
    throw Error("Das Angebot wurde bereits in eine Rechnung übernommen.");
  g = nvZeichen(g, 255);
  // Clearing the date ends the resubmission; note and number of follow-ups stay.
  x("UPDATE `documents` SET `offer_outcome` = 'lost', `offer_lost_reason` = ?, `offer_decided_at` = ?, "
    "`offer_follow_up_date` = NULL WHERE `id` = ?",
    {g, belegJetzt("%Y-%m-%d %H:%M:%S"), id});
}

void BelegNachverfolgung::AngebotWiederOeffnen(int64_t id) const {
  angebotPruefen(id);
  // Without the lost mark nothing changes. The resubmission date cleared by the refusal does not
  // come back and has to be set anew.
  x("UPDATE `documents` SET `offer_outcome` = NULL, `offer_lost_reason` = NULL, `offer_decided_at` = NULL WHERE `id` = "
    "? AND `offer_outcome` = 'lost'",
    {id});
}

std::vector<AngebotZeile> BelegNachverfolgung::AngeboteNachverfolgung(const std::optional<std::vector<int64_t>>& betriebe,
                                                                     const std::string& von, const std::string& bis,
                                                                     const std::string& today,
                                                                     AngebotStatistik& st) const {
  // Reset before the early return, so that a caller without any business gets zeros and not the
  // figures of an earlier call.
  st = AngebotStatistik{};
  std::vector<AngebotZeile> out;
  if (betriebe && betriebe->empty()) return out;
  db::Params p{von, bis};
  const std::string wo = nvBetriebe(betriebe, "d.`betrieb_id`", p);
  // Read by position: 0 to 8 are the offer itself, 9 to 15 the follow-up columns for nvLesen, 16
  // and 17 the person's name. A new column belongs at the end. The left join keeps offers without
  // a customer.
  const auto rows = q(
      std::string("SELECT d.`id`, d.`betrieb_id`, d.`document_number`, CAST(d.`document_date` AS CHAR), "
                  "CAST(d.`due_date` AS CHAR), c.`company_name`, COALESCE(d.`subtotal_net`, 0), COALESCE(d.`total_gross`, 0), d.`status`, "
                  "CAST(d.`offer_follow_up_date` AS CHAR), d.`offer_follow_up_note`, CAST(d.`offer_followed_up_at` AS "
                  "CHAR), COALESCE(d.`offer_follow_up_count`, 0), d.`offer_outcome`, d.`offer_lost_reason`, "
                  "CAST(d.`offer_decided_at` AS CHAR), c.`first_name`, c.`last_name` FROM `documents` d LEFT JOIN `customers` c ON c.`id` = "
                  "d.`customer_id` WHERE d.`document_type` = 'offer' AND d.`document_date` BETWEEN ? AND ?") +
          wo + " ORDER BY d.`document_date` DESC, d.`id` DESC",
      p);
  std::map<std::string, AngebotGrund> gruende;
  double tage = 0;
  int64_t entschieden = 0;
  for (const auto& r : rows) {
    // Skipped before anything is counted, so the statistics cover exactly the rows returned.
    if (IsDraftDocumentNumber(r.get<std::string>(2))) continue;
    AngebotZeile z;
    z.ID = z.DocumentID = r.get<int64_t>(0);
    z.BetriebID = r.get<int64_t>(1);
    z.Nummer = r.get<std::string>(2);
    z.Datum = nvKurz(trim(r.get<std::string>(3)), 10);
    z.GueltigBis = nvKurz(trim(r.get<std::string>(4)), 10);
    z.Kunde = trim(r.get<std::string>(5));
    // Without a company name the person's name is shown; trimming removes the blank when one half
    // is missing.
    if (z.Kunde.empty()) z.Kunde = trim(r.get<std::string>(16) + " " + r.get<std::string>(17));
    z.Netto = r.get<double>(6);
    z.Brutto = r.get<double>(7);
    z.Status = r.get<std::string>(8);
    nvLesen(z, r, 9, false);
    ++st.Anzahl;
    st.SummeGesamt += z.Netto;
    const std::string phase = z.Phase();
    if (phase == "abgelehnt") {
      ++st.Abgelehnt;
      st.SummeAbgelehnt += z.Netto;
      // Grouped by the exact text, so two spellings of a reason make two groups.
      auto& g = gruende[z.Ablehnungsgrund];
      g.Grund = z.Ablehnungsgrund;
      ++g.Anzahl;
      g.Summe += z.Netto;
    } else if (phase == "angenommen") {
      ++st.Angenommen;
      st.SummeAngenommen += z.Netto;
    } else {
      ++st.Offen;
      st.SummeOffen += z.Netto;
      if (z.Faellig(today)) ++st.FaelligeWiedervorlagen;
    }
    // An offer without two readable dates, or decided before its own date, adds neither days nor
    // to the divisor, so it does not distort the average.
    if (phase != "offen" && !z.EntschiedenAm.empty()) {
      const auto a = nvTag(z.Datum), e = nvTag(z.EntschiedenAm);
      if (a && e && *e >= *a) {
        tage += double(*e - *a);
        ++entschieden;
      }
    }
    out.push_back(std::move(z));
  }
  // Open offers stay out of the rate: 2 accepted and 1 lost give 66.67, however many are open.
  if (st.Angenommen + st.Abgelehnt > 0)
    st.Quote = money::RoundN(double(st.Angenommen) * 100.0 / double(st.Angenommen + st.Abgelehnt), 2);
  // Less than half a cent counts as nothing, which also avoids dividing by zero.
  if (st.SummeAngenommen + st.SummeAbgelehnt > 0.004)
    st.QuoteWert = money::RoundN(st.SummeAngenommen * 100.0 / (st.SummeAngenommen + st.SummeAbgelehnt), 2);
  if (entschieden > 0) st.DurchschnittTage = money::RoundN(tage / double(entschieden), 2);
  for (auto& [k, g] : gruende) {
    g.Summe = money::RoundN(g.Summe, 2);
    st.Gruende.push_back(g);
  }
  // Most frequent reason first, equal counts by text.
  std::stable_sort(st.Gruende.begin(), st.Gruende.end(), [](const AngebotGrund& a, const AngebotGrund& b) {
    return a.Anzahl != b.Anzahl ? a.Anzahl > b.Anzahl : a.Grund < b.Grund;
  });
  // Rounded only at the end, so that the rate by value comes from the unrounded sums.
  st.SummeGesamt = money::RoundN(st.SummeGesamt, 2);
  st.SummeOffen = money::RoundN(st.SummeOffen, 2);
  st.SummeAngenommen = money::RoundN(st.SummeAngenommen, 2);
  st.SummeAbgelehnt = money::RoundN(st.SummeAbgelehnt, 2);
  return out;
}

int64_t BelegNachverfolgung::FaelligeWiedervorlagen(const std::optional<std::vector<int64_t>>& betriebe,
                                                   const std::string& today) const {
  // No reachable business means nothing to count, and no IN condition with an empty list is built.
  if (betriebe && betriebe->empty()) return 0;
  db::Params p{today};
  const std::string wo = nvBetriebe(betriebe, "`betrieb_id`", p);
  try {
    auto r = q1("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'offer' AND `offer_outcome` IS NULL AND "
                "`status` NOT IN ('accepted','billed','cancelled') AND `offer_follow_up_date` IS NOT NULL AND "
                "`offer_follow_up_date` <= ?" +
                    wo,
                p);
    return r ? r->get<int64_t>(0) : 0;
  } catch (const std::exception& ex) {
    // A failed count is logged and reported as 0, so the caller goes on without a figure.
    log::line(log::kWarnung, std::string("Angebote zur Wiedervorlage konnten nicht gezählt werden: ") + ex.what());
    return 0;
  }
}

}  // namespace kh::betriebe
