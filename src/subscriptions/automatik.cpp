// The daily automatic billing of subscriptions: each due period into a
// draft of its own, with sending completed by the caller's step.
#include "perm/perm.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "db/lease.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

struct AutoAbo {
  int64_t ID = 0, BetriebID = 0;
  std::string Nummer;
  bool Versand = false;
  std::string Seit;
  std::optional<int64_t> Benutzer;
  std::string Frist;
};

void automatikVerlauf(const db::DB& db, int64_t id, const std::string& text, int64_t doc, int64_t user) {
  Repository(db).Log(id, "Automatik", text, doc, user);
}

}  // namespace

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
  for (const auto& p : OpenPeriods(db, id, betriebe::datumPlusTage(t, 730))) {
    const std::string faellig = betriebe::BillingLeadEarliestDate(p.Start, frist);
    if (!info.Seit.empty() && faellig < info.Seit) {
      if (faellig <= t) ++info.Rueckstand;
      continue;
    }
    if (info.NaechsterStart.empty()) {
      info.NaechsterStart = p.Start;
      info.NaechsterEnde = p.End;
      info.NaechsteFaelligkeit = faellig;
    }
  }
  return info;
}

AutomatikErgebnis RunAutomatik(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                               const Abschluss& abschluss, const std::string& tag) {
  // The scheduler, the cron address and the cron command may start the run
  // at once; it runs in one of them.
  auto lease = db::Lease::Nehmen(db, "subscription_auto", std::chrono::minutes(30));
  if (!lease) throw Conflict("die automatische Abo-Abrechnung läuft bereits");
  AutomatikErgebnis res;
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  RefreshStatuses(db);
  std::vector<AutoAbo> abos;
  try {
    for (const auto& r : db.query("SELECT `id`, `betrieb_id`, `subscription_number`, COALESCE(`auto_send`, 0), "
                                  "`auto_billing_since`, `auto_billing_by`, COALESCE(`billing_lead`, '0') FROM "
                                  "`subscriptions` WHERE COALESCE(`auto_billing`, 0) = 1 AND `status` IN "
                                  "('aktiv','offen','gekuendigt') ORDER BY `id`"))
      abos.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.at(2).asString(), r.get<bool>(3),
                      normalizeDate(r.at(4)), r.opt<int64_t>(5), r.at(6).asString()});
  } catch (...) {
    rethrowWrapped("Abos mit automatischer Abrechnung konnten nicht geladen werden");
  }
  res.Abos = int64_t(abos.size());
  for (const auto& a : abos) {
    if (!lease->Erneuern()) {
      res.Fehler.push_back("die Sperre der Abrechnung ist abgelaufen – der Rest folgt beim nächsten Lauf");
      break;
    }
    std::vector<OpenPeriodItem> offen;
    try {
      offen = OpenPeriods(db, a.ID, t);
    } catch (const std::exception& e) {
      res.Fehler.push_back(a.Nummer + ": " + anzeigeText(e));
      continue;
    }
    if (offen.empty()) continue;
    // Invoices go out in the name of the user who switched the automation
    // on, and only while that user may still bill in this business.
    std::optional<int64_t> benutzer;
    try {
      benutzer = automatikBenutzer(db, a.Benutzer, a.BetriebID);
    } catch (const std::exception& e) {
      res.Fehler.push_back(a.Nummer + ": " + anzeigeText(e));
      continue;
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
      if (!a.Seit.empty() && faellig < a.Seit) {
        ++res.Rueckstand;
        continue;
      }
      if (gebucht >= 24) {
        res.Hinweise.push_back(a.Nummer + ": weitere fällige Zeiträume beim nächsten Lauf");
        break;
      }
      int64_t vorher = 0;
      std::optional<BillResult> b;
      try {
        vorher = db.queryRow("SELECT COUNT(*) FROM `subscription_invoice_items` i JOIN `documents` d ON d.`id` = "
                             "i.`document_id` WHERE i.`subscription_id` = ? AND d.`status` <> 'cancelled'",
                             {a.ID})
                     .get<int64_t>(0);
        b = BillPeriod(db, dc, mr, a.ID, p.Start, p.End, *benutzer);
      } catch (const std::exception& e) {
        res.Fehler.push_back(a.Nummer + " (" + formatDateDE(p.Start) + "): " + anzeigeText(e));
        automatikVerlauf(db, a.ID,
                         "Abrechnung des Zeitraums " + formatDateDE(p.Start) + " – " + formatDateDE(p.End) +
                             " fehlgeschlagen: " + anzeigeText(e),
                         0, 0);
        break;
      }
      if (!b) continue;
      ++res.Entwuerfe;
      if (vorher > 0) {
        try {
          db.exec("UPDATE `subscriptions` SET `status` = 'offen' WHERE `id` = ? AND `status` = 'aktiv'", {a.ID});
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Abo " + a.Nummer + ": Status nicht auf offen gesetzt: " + e.what());
        }
      }
      const std::string kopf = "Automatisch abgerechnet: Zeitraum " + formatDateDE(p.Start) + " – " +
                               formatDateDE(p.End) + " (fällig am " + formatDateDE(faellig);
      std::string text = kopf + "), Rechnungsentwurf erstellt.";
      if (a.Versand) {
        if (!abschluss) {
          res.Hinweise.push_back(a.Nummer + ": Finalisieren und Versand laufen nur im Programmdienst");
          text += " Nicht versendet: Finalisieren und Versand laufen nur im Programmdienst.";
        } else {
          try {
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
      }
      automatikVerlauf(db, a.ID, text, b->DocumentID, *benutzer);
      ++gebucht;
    }
  }
  return res;
}

}  // namespace kh::subscriptions
