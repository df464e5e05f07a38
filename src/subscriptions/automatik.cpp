// The daily automatic billing of subscriptions: each due period into a
// draft of its own, with sending completed by the caller's step.
#include <chrono>
#include <map>

#include "perm/perm.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "db/lease.h"
#include "subscriptions/export.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

// One subscription as the run needs it, read once per chunk so that the billing loop asks the
// database for none of these values again.
struct AutoAbo {
  int64_t ID = 0, BetriebID = 0;
  std::string Nummer;
  bool Versand = false;
  // Normalised date. Periods due before it stay with billing by hand; when it is empty, no period
  // counts as backlog.
  std::string Seit;
  // Empty when the column is NULL; automatikBenutzer then refuses, and the subscription is
  // reported instead of billed.
  std::optional<int64_t> Benutzer;
  std::string Frist;
};

// Writes the entry on its own, outside the transaction that bills the period. It therefore serves
// outcomes known only afterwards: a failed billing, or the result of sending.
void automatikVerlauf(const db::DB& db, int64_t id, const std::string& text, int64_t doc, int64_t user) {
  Repository(db).Log(id, "Automatik", text, doc, user);
}

}  // namespace

// The backlog line appears only above zero; the other counts are printed even when they are 0.
std::string AutomatikErgebnis::Bericht() const {
  std::string b = "=== Automatische Abo-Abrechnung ===\n";
  b += "Abos mit Automatik: " + std::to_string(Abos) + "\n";
  b += "Rechnungen erzeugt: " + std::to_string(Entwuerfe) + "\n";
  b += "Finalisiert und versendet: " + std::to_string(Versendet) + "\n";
  if (Rueckstand > 0)
    b += "Zeiträume vor dem Einschalten der Automatik (von Hand abzurechnen): " + std::to_string(Rueckstand) + "\n";
  for (const auto& h : Hinweise) b += "Hinweis: " + h + "\n";
  for (const auto& f : Fehler) b += "FEHLER: " + f + "\n";
  return b;
}

// Returns the stored user only if he exists with a role, is active, holds both the subscription
// and the invoice right, and may work in this business. Every other case gives nullopt, which the
// run reports as an error of that subscription.
std::optional<int64_t> automatikBenutzer(const db::DB& db, std::optional<int64_t> gespeichert, int64_t betriebID) {
  if (!gespeichert || *gespeichert <= 0) return std::nullopt;
  const auto r = db.queryOpt("SELECT COALESCE(u.`is_active`, 0), r.`permissions` FROM `users` u JOIN `roles` r ON "
                             "r.`id` = u.`role_id` WHERE u.`id` = ?",
                             {*gespeichert});
  if (!r || !r->get<bool>(0)) return std::nullopt;
  const perm::Permissions rechte = perm::Parse(r->at(1).asString());
  if (!rechte.Can("betriebe.subscriptions") || !rechte.Can("betriebe.invoices")) return std::nullopt;
  const auto erlaubt =
      betriebe::AllowedBetriebIDs(db, *gespeichert, [&](const std::string& k) { return rechte.Can(k); });
  if (!erlaubt.erlaubt(betriebID)) return std::nullopt;
  return *gespeichert;
}

// Shows what the run would do with one subscription, without billing: it applies the same due date
// and the same backlog test as RunAutomatik. An empty tag means today.
AutomatikInfo AutomatikStand(const db::DB& db, int64_t id, const std::string& tag) {
  AutomatikInfo info;
  const auto r = db.queryRow("SELECT COALESCE(`auto_billing`, 0), COALESCE(`auto_send`, 0), `auto_billing_since`, "
                             "COALESCE(`billing_lead`, '0') FROM `subscriptions` WHERE `id` = ?",
                             {id});
  info.Aktiv = r.get<bool>(0);
  info.Versand = r.get<bool>(1);
  info.Seit = normalizeDate(r.at(2));
  const std::string frist = r.at(3).asString();
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  // Looks 730 days ahead, because the next period to bill is usually not due yet and would be
  // missing if the search ended at t.
  for (const auto& p : OpenPeriods(db, id, betriebe::datumPlusTage(t, 730))) {
    const std::string faellig = betriebe::BillingLeadEarliestDate(p.Start, frist);
    // Example: a month from 2026-07-01 with lead '0' is due on 2026-06-30. With Seit 2026-07-15 it
    // is backlog, and August, due on 2026-07-31, becomes the next period.
    if (!info.Seit.empty() && faellig < info.Seit) {
      if (faellig <= t) ++info.Rueckstand;
      continue;
    }
    // Only the first period that is not backlog is kept; the loop runs on without changing it.
    if (info.NaechsterStart.empty()) {
      info.NaechsterStart = p.Start;
      info.NaechsterEnde = p.End;
      info.NaechsteFaelligkeit = faellig;
    }
  }
  return info;
}

namespace {

// How many subscriptions the run reads at a time: their calendars and
// billed periods come in two statements per chunk, never one per
// subscription, and memory stays bounded however many there are.
constexpr int64_t kStueck = 500;

// Abos, Kalender_ and Zeilen run in parallel: the same index means the same subscription.
// Abgerechnet goes by subscription id instead.
struct AutoStueck {
  std::vector<AutoAbo> Abos;
  std::vector<Kalender> Kalender_;
  std::vector<db::Row> Zeilen;  // the billing's stand from column 7 on
  std::map<int64_t, std::vector<Period>> Abgerechnet;
};

// Pages by id rather than by offset: billing changes statuses between two chunks, and an offset
// would then skip or repeat rows, while ids above nachID stay unaffected.
AutoStueck stueckLesen(const db::DB& db, int64_t nachID) {
  AutoStueck st;
  try {
    for (const auto& r : db.query(std::string("SELECT s.`id`, s.`betrieb_id`, s.`subscription_number`, "
                                              "COALESCE(s.`auto_send`, 0), s.`auto_billing_since`, s.`auto_billing_by`, "
                                              "COALESCE(s.`billing_lead`, '0'), ") +
                                      kAboStandSpalten + ", " + kKalenderSpalten +
                                      " FROM `subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = "
                                      "s.`product_id` WHERE COALESCE(s.`auto_billing`, 0) = 1 AND s.`status` IN "
                                      "('aktiv','offen','gekuendigt') AND s.`id` > ? ORDER BY s.`id` LIMIT " +
                                      std::to_string(kStueck),
                                  {nachID})) {
      st.Abos.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.at(2).asString(), r.get<bool>(3),
                         normalizeDate(r.at(4)), r.opt<int64_t>(5), r.at(6).asString()});
      // The calendar columns follow the seven own columns and those of the billing's stand. A
      // column added to the front of the SELECT shifts this offset and the 7 handed to
      // aboStandAus.
      st.Kalender_.push_back(kalenderAus(r, 7 + kAboStandSpaltenZahl));
      st.Zeilen.push_back(r);
    }
    // Without ids the next statement would contain "IN ()", which MariaDB rejects.
    if (st.Abos.empty()) return st;
    std::string ids;
    for (const auto& a : st.Abos) ids += (ids.empty() ? "" : ",") + std::to_string(a.ID);
    // Periods on a cancelled document are left out, so the calendar does not see them as billed.
    for (const auto& r : db.query("SELECT i.`subscription_id`, i.`period_start`, i.`period_end` FROM "
                                  "`subscription_invoice_items` i JOIN `documents` d ON d.`id` = i.`document_id` WHERE "
                                  "i.`subscription_id` IN (" + ids + ") AND d.`status` <> 'cancelled'"))
      st.Abgerechnet[r.get<int64_t>(0)].push_back({normalizeDate(r.at(1)), normalizeDate(r.at(2))});
  } catch (...) {
    rethrowWrapped("Abos mit automatischer Abrechnung konnten nicht geladen werden");
  }
  return st;
}

}  // namespace

// Works chunk by chunk under one lock. A billing that fails is collected in res.Fehler and the run
// goes on with the next subscription, whereas a refused lock or a failed chunk read ends it with
// an exception.
AutomatikErgebnis RunAutomatik(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                               const Abschluss& abschluss, const std::string& tag) {
  // The scheduler, the cron address and the cron command may start the run
  // at once; it runs in one of them.
  // The lease is renewed by its own beat while the run works, beside the
  // lock of its name: a run killed on any server frees the billing at once.
  auto sperre = db::Laufsperre::Nehmen(db, "subscription_auto");
  if (!sperre) {
    // Tells two refusals apart: a living holder means the billing is already running, otherwise
    // the error carries the holder's own text.
    const db::Leasehalter h = db::Laufsperre::Halter(db, "subscription_auto");
    if (h.Lebt) throw LaeuftBereits("die automatische Abo-Abrechnung läuft bereits " + h.Wo());
    throw Error("Automatische Abo-Abrechnung nicht gestartet: sie " + h.Text());
  }
  AutomatikErgebnis res;
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  // Comes before the first chunk is read, since the selection filters by status.
  RefreshStatuses(db);
  // The acting user is the same for many subscriptions of a business.
  std::map<std::pair<int64_t, int64_t>, std::optional<int64_t>> benutzerJe;
  int64_t nachID = 0;
  for (bool weiter = true; weiter;) {
    AutoStueck st = stueckLesen(db, nachID);
    if (st.Abos.empty()) break;
    nachID = st.Abos.back().ID;
    res.Abos += int64_t(st.Abos.size());
    for (size_t i = 0; i < st.Abos.size(); ++i) {
      const AutoAbo& a = st.Abos[i];
      // Checked before each subscription, as another process may bill once the lock is lost.
      // Clearing weiter ends the outer loop too.
      if (!sperre->Gehalten()) {
        res.Fehler.push_back("die Sperre der Abrechnung ist abgelaufen – der Rest folgt beim nächsten Lauf");
        weiter = false;
        break;
      }
      const auto& abgerechnet = st.Abgerechnet[a.ID];
      const std::vector<OpenPeriodItem> offen = st.Kalender_[i].Offen(abgerechnet, t);
      if (offen.empty()) continue;
      // Invoices go out in the name of the user who switched the automation
      // on, and only while that user may still bill in this business.
      std::optional<int64_t> benutzer;
      // The business belongs to the key because the same user may be allowed in one and not in
      // another.
      const auto schluessel = std::make_pair(a.Benutzer.value_or(0), a.BetriebID);
      if (auto it = benutzerJe.find(schluessel); it != benutzerJe.end()) {
        benutzer = it->second;
      } else {
        try {
          benutzer = automatikBenutzer(db, a.Benutzer, a.BetriebID);
        } catch (const std::exception& e) {
          res.Fehler.push_back(a.Nummer + ": " + anzeigeText(e));
          continue;
        }
        // A refusal is remembered as well, so it costs one lookup but is still reported for each
        // subscription. A lookup that threw is not stored and is tried again.
        benutzerJe[schluessel] = benutzer;
      }
      if (!benutzer) {
        res.Fehler.push_back(a.Nummer +
                             ": der Benutzer der Automatik fehlt, ist inaktiv oder darf in diesem Betrieb nicht mehr "
                             "abrechnen – bitte die automatische Abrechnung neu einschalten");
        continue;
      }
      int gebucht = 0;
      for (const auto& p : offen) {
        const std::string faellig = betriebe::BillingLeadEarliestDate(p.Start, a.Frist);
        // Stands before the limit, so backlog uses up none of the 24 periods.
        if (!a.Seit.empty() && faellig < a.Seit) {
          ++res.Rueckstand;
          continue;
        }
        // Example: of 31 due periods the first run bills 24 and the next one 7. The hint comes
        // only when a 25th period is really waiting.
        if (gebucht >= 24) {
          res.Hinweise.push_back(a.Nummer + ": weitere fällige Zeiträume beim nächsten Lauf");
          break;
        }
        // A further period of a subscription billed before sends it back
        // to "offen" until that invoice activates it again.
        const bool weitererZeitraum = !abgerechnet.empty() || gebucht > 0;
        // The bracket stays open here; each text built from kopf closes it.
        const std::string kopf = "Automatisch abgerechnet: Zeitraum " + formatDateDE(p.Start) + " – " +
                                 formatDateDE(p.End) + " (fällig am " + formatDateDE(faellig);
        // Without sending the history entry is known now and commits with
        // the period; with sending it waits for the completion's outcome.
        const std::string entwurfText = kopf + "), Rechnungsentwurf erstellt.";
        std::optional<BillResult> b;
        try {
          // Document 0 asks for a new draft, so periods are never collected on one invoice.
          b = billPeriodMitStand(db, dc, mr, aboStandAus(st.Zeilen[i], 7), a.ID, p.Start, p.End, *benutzer, 0, {},
                         [&](db::Tx&, const BillResult& r, std::vector<Verlaufseintrag>& verlauf) {
                           if (!a.Versand) verlauf.push_back({"Automatik", entwurfText, r.DocumentID, *benutzer});
                         },
                         weitererZeitraum);
        } catch (const std::exception& e) {
          res.Fehler.push_back(a.Nummer + " (" + formatDateDE(p.Start) + "): " + anzeigeText(e));
          automatikVerlauf(db, a.ID,
                           "Abrechnung des Zeitraums " + formatDateDE(p.Start) + " – " + formatDateDE(p.End) +
                               " fehlgeschlagen: " + anzeigeText(e),
                           0, 0);
          // Later periods wait too, so none is billed ahead of the failed one. It has no invoice
          // line and is open again in the next run.
          break;
        }
        // No result means no draft: nothing is counted, logged or sent.
        if (!b) continue;
        ++res.Entwuerfe;
        ++gebucht;
        if (!a.Versand) continue;
        std::string text = entwurfText;
        if (!abschluss) {
          res.Hinweise.push_back(a.Nummer + ": Finalisieren und Versand laufen nur im Programmdienst");
          text += " Nicht versendet: Finalisieren und Versand laufen nur im Programmdienst.";
        } else {
          try {
            // The draft already exists here. If this step fails, the period stays billed, and the
            // next run neither bills it again nor repeats the sending.
            const auto [meldung, versendet] = abschluss(b->DocumentID, *benutzer);
            if (versendet) {
              ++res.Versendet;
              text = kopf + "), Rechnung finalisiert und versendet." + (meldung.empty() ? "" : " " + meldung);
            } else {
              res.Hinweise.push_back(a.Nummer + ": " + meldung);
              text += " Nicht versendet: " + meldung;
            }
          } catch (const std::exception& e) {
            res.Fehler.push_back(a.Nummer + ": " + anzeigeText(e));
            text += " Finalisieren/Versand fehlgeschlagen: " + anzeigeText(e);
          }
        }
        automatikVerlauf(db, a.ID, text, b->DocumentID, *benutzer);
      }
    }
    // A short chunk was the last one. With exactly 500 rows one more read follows, comes back
    // empty and ends the loop above.
    if (int64_t(st.Abos.size()) < kStueck) break;
  }
  return res;
}

}  // namespace kh::subscriptions
