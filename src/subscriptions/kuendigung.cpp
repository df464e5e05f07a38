// Cancellation of subscriptions: regular to the end of a billing period
// after notice period and minimum term, or extraordinary to any day.
#include <algorithm>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "common/uhr.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

// What a cancellation date is computed from. key is the rhythm in force for this subscription,
// produktKey the one of its product alone; an empty termEnd means no end is agreed.
struct Grundlage {
  std::string start, termEnd, key, produktKey;
  int64_t frist = 0, mindest = 0;
};

// Reads the subscription together with its product; sperre is appended to the SELECT as it stands,
// so it must be empty or a locking clause that fits the dialect.
Grundlage kuendigungsGrundlage(db::Session& q, int64_t id, const std::string& sperre) {
  std::optional<db::Row> r;
  try {
    r = q.queryOpt("SELECT s.`start_date`, s.`term_end`, COALESCE(s.`billing_period`, ''), "
                   "COALESCE(p.`billing_period`, ''), COALESCE(p.`duration_months`, 0), "
                   "COALESCE(p.`notice_period_days`, 0), COALESCE(p.`min_term_periods`, 0) FROM `subscriptions` s "
                   "JOIN `subscription_products` p ON p.`id` = s.`product_id` WHERE s.`id` = ?" + sperre,
                   {id});
    // Thrown inside the try so that a missing row leaves with the same wrapping as a failed query.
    if (!r) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo nicht gefunden");
  }
  Grundlage g;
  g.start = normalizeDate(r->at(0));
  g.termEnd = normalizeDate(r->at(1));
  // A zero date would sort before every real date and win as the proposal in infoBerechnen, so it
  // counts as no agreed end.
  if (g.termEnd == "0000-00-00") g.termEnd.clear();
  std::string eigen = r->at(2).asString();
  if (eigen == "half_year") eigen = "halfyear";
  g.key = betriebe::PeriodKeyFor(eigen, r->at(3).asString(), r->get<int64_t>(4));
  g.produktKey = betriebe::PeriodKeyFor("", r->at(3).asString(), r->get<int64_t>(4));
  // Negative values in the product count as no notice period and no minimum term.
  g.frist = std::max<int64_t>(0, r->get<int64_t>(5));
  g.mindest = std::max<int64_t>(0, r->get<int64_t>(6));
  return g;
}

// Computes the possible end dates and the proposal as of heute, or of today if that is empty.
// Dates are compared as ISO text throughout, where an empty string sorts before every date.
// Monthly from 2026-01-01 with 30 days' notice, asked on 2026-03-10: the limit is 2026-04-09, so
// the first possible end is 2026-04-30.
Repository::KuendigungsInfoDaten infoBerechnen(db::Session& q, int64_t id, const std::string& heute,
                                               const std::string& sperre) {
  Repository::KuendigungsInfoDaten info;
  info.Heute = heute.empty() ? uhr::heuteISO() : heute;
  const Grundlage g = kuendigungsGrundlage(q, id, sperre);
  info.Rhythmus = betriebe::PeriodSpecFor(g.key).Label;
  info.Frist = g.frist;
  info.Mindestlaufzeit = g.mindest;
  info.VereinbartesEnde = g.termEnd;
  try {
    info.AbgerechnetBis = normalizeDate(
        q.queryRow("SELECT MAX(i.`period_end`) FROM `subscription_invoice_items` i JOIN `documents` d ON d.`id` = "
                   "i.`document_id` WHERE i.`subscription_id` = ? AND d.`status` <> 'cancelled'",
                   {id})
            .at(0));
  } catch (const std::exception& e) {
    // A transient error must get out so that Kuendigen can repeat its transaction. After any other
    // the calculation goes on with AbgerechnetBis empty, as if nothing were billed.
    if (db::isTransient(e)) throw;
    log::line(log::kWarnung, "Abo " + std::to_string(id) + ": abgerechnete Zeiträume unlesbar: " + e.what());
  }
  if (!betriebe::istDatum(info.Heute)) throw Invalid("ungültiges Datum " + quote(info.Heute));
  info.MindestlaufzeitBis = betriebe::mindestlaufzeitEnde(g.start, g.produktKey, g.key, int(g.mindest));
  // Notice period and minimum term run side by side: the later of the two dates decides, they are
  // not added up.
  const std::string grenze = std::max(betriebe::datumPlusTage(info.Heute, int(g.frist)), info.MindestlaufzeitBis);
  for (const auto& e : betriebe::zeitraumEnden(g.start, g.key, grenze, 11))
    if (e >= grenze) info.Termine.push_back(e);
  if (!info.Termine.empty()) info.FruehestesEnde = info.Termine.front();
  // The proposal does not fall before the end of what is already billed, unless an earlier agreed
  // end replaces it in the next step.
  info.Vorschlag = std::max(info.FruehestesEnde, info.AbgerechnetBis);
  if (!g.termEnd.empty() && (info.Vorschlag.empty() || g.termEnd < info.Vorschlag)) info.Vorschlag = g.termEnd;
  // The proposal can be missing from the list, for instance an agreed end before the first date.
  // It then goes to the front, so Termine is not necessarily in ascending order.
  if (!info.Vorschlag.empty() &&
      std::find(info.Termine.begin(), info.Termine.end(), info.Vorschlag) == info.Termine.end())
    info.Termine.insert(info.Termine.begin(), info.Vorschlag);
  return info;
}

}  // namespace

// A plain read without a lock: the result can be outdated by the time of a cancellation, which is
// why Kuendigen computes it again.
Repository::KuendigungsInfoDaten Repository::KuendigungsInfo(int64_t id, const std::string& heute) const {
  auto s = DB.conn();
  return infoBerechnen(s, id, heute, "");
}

// Checks the date, ends the subscription and writes the history in one transaction. Returns the
// date that was set and a hint, empty unless billing reaches beyond that date.
std::pair<std::string, std::string> Repository::Kuendigen(int64_t id, int64_t userID, const std::string& datumRoh,
                                                          bool ausserordentlich, const std::string& grund,
                                                          const std::string& eingangRoh) const {
  const std::string eingang = trim(eingangRoh);
  if (!eingang.empty() && !betriebe::istDatum(eingang)) throw Invalid("bitte ein gültiges Eingangsdatum angeben");
  if (int64_t(runeCount(trim(grund))) > kKuendigungsgrundZeichen)
    throw Invalid("Grund / Vermerk: höchstens " + std::to_string(kKuendigungsgrundZeichen) + " Zeichen");
  // The body may run more than once, so it builds its results from the arguments anew and changes
  // nothing outside the transaction.
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) -> std::pair<std::string, std::string> {
      // SQLite has no FOR UPDATE clause.
      const std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
      // Under the row lock: two cancellations of one subscription come one
      // after the other, the second seeing the first.
      tx.queryOpt("SELECT `id` FROM `subscriptions` WHERE `id` = ?" + sperre, {id});
      // The notice period counts from the day of receipt, or from today if none is given. No
      // locking clause is needed here, since the row is already locked.
      const KuendigungsInfoDaten info = infoBerechnen(tx, id, eingang, "");
      std::string datum = trim(datumRoh);
      // Without a requested date the proposal is taken, and failing that the current end date.
      if (datum.empty()) datum = info.Vorschlag;
      if (datum.empty()) {
        if (auto r = tx.queryOpt("SELECT `end_date` FROM `subscriptions` WHERE `id` = ?", {id}))
          datum = normalizeDate(r->at(0));
      }
      if (!betriebe::istDatum(datum)) throw Invalid("bitte ein gültiges Kündigungsdatum angeben");
      const Grundlage g = kuendigungsGrundlage(tx, id, "");
      if (!g.start.empty() && datum < g.start)
        throw Invalid("das Laufzeitende darf nicht vor dem Beginn (" + formatDateDE(g.start) + ") liegen");
      // An extraordinary cancellation skips these checks; only a valid date not before the start
      // is asked of it.
      if (!ausserordentlich) {
        if (!g.termEnd.empty() && datum > g.termEnd)
          throw Invalid("das Abo endet bereits zum " + formatDateDE(g.termEnd) +
                        " – eine Kündigung kann es nicht verlängern");
        // The agreed end and the proposal pass even when they are not a period end or lie before
        // the earliest regular date.
        if (datum != g.termEnd && datum != info.Vorschlag) {
          if (!info.FruehestesEnde.empty() && datum >= info.FruehestesEnde) {
            // Computed up to datum instead of searched in info.Termine, because that list is cut
            // off and a later period end is just as valid.
            const auto enden = betriebe::zeitraumEnden(g.start, g.key, datum, 0);
            if (std::find(enden.begin(), enden.end(), datum) == enden.end())
              throw Invalid("eine ordentliche Kündigung ist nur zum Ende eines Abrechnungszeitraums (" + info.Rhythmus +
                            ") möglich – für einen anderen Tag bitte „außerordentlich“ wählen");
          } else {
            // Names the minimum term if the date violates it, otherwise the notice period.
            std::string zusatz;
            if (!info.MindestlaufzeitBis.empty() && datum < info.MindestlaufzeitBis)
              zusatz = " (Mindestlaufzeit " + std::to_string(info.Mindestlaufzeit) + " Zeiträume bis " +
                       formatDateDE(info.MindestlaufzeitBis) + ")";
            else if (info.Frist > 0)
              zusatz = " (Kündigungsfrist " + std::to_string(info.Frist) + " Tage zum Zeitraumende)";
            throw Invalid("frühestmöglicher ordentlicher Termin ist der " + formatDateDE(info.FruehestesEnde) + zusatz +
                          " – für einen früheren Tag bitte „außerordentlich“ wählen");
          }
        }
      }
      try {
        // With auto_renew at 0 and this status the subscription also drops out of the renewals
        // due.
        tx.exec("UPDATE `subscriptions` SET `status` = 'gekuendigt', `auto_renew` = 0, `term_end` = ? WHERE `id` = ?",
                {datum, id});
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Abo konnte nicht gekündigt werden");
      }
      kuendigungVermerken(tx, id, "gekuendigt", datum);
      std::string text = std::string(ausserordentlich ? "Außerordentlich gekündigt" : "Ordentlich gekündigt") +
                         " zum " + formatDateDE(datum) + ".";
      if (!eingang.empty() && eingang != uhr::heuteISO()) text += " Kündigung eingegangen am " + formatDateDE(eingang) + ".";
      if (!ausserordentlich && (info.Frist > 0 || !info.MindestlaufzeitBis.empty())) {
        std::vector<std::string> teile;
        if (info.Frist > 0) teile.push_back("Frist " + std::to_string(info.Frist) + " Tage");
        if (!info.MindestlaufzeitBis.empty()) teile.push_back("Mindestlaufzeit bis " + formatDateDE(info.MindestlaufzeitBis));
        text += " (" + join(teile, ", ") + ")";
      }
      if (const std::string gr = trim(grund); !gr.empty()) text += " Grund: " + gr;
      std::string hinweis;
      // An empty AbgerechnetBis is never greater, so no hint arises when nothing is billed.
      if (info.AbgerechnetBis > datum) {
        hinweis = "Bereits abgerechnet bis " + formatDateDE(info.AbgerechnetBis) + " – den Zeitraum nach dem " +
                  formatDateDE(datum) + " bitte bei Bedarf gutschreiben (Rechnung stornieren bzw. Gutschrift).";
        text += " " + hinweis;
      }
      // Part of the same transaction, so status and history are stored together or not at all. A
      // userID of 0 or less is stored as NULL.
      tx.exec("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`, `created_by`) VALUES (?, "
              "'gekündigt', ?, ?)",
              {id, text, userID > 0 ? db::Value(userID) : db::Value()});
      return {datum, hinweis};
    });
  });
}

}  // namespace kh::subscriptions
