// The administrator of one business in the browser: the forms of settings
// every business shares (fiscal years, a new cost centre, the schedule, the
// document categories, the settings) stand under the reason why he cannot
// change them, their fields disabled, so that nothing can be sent into a
// refusal; a form of his own business's work on the same pages stays open.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, anmelden, ADMIN_PW, sql, db, abfrage } = t;
  const GRUND = "Diese Einstellung gilt für alle Betriebe und kann nur von einem Benutzer ohne Betriebsbeschränkung geändert werden.";
  sql(db, `INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('E2E Zweitbetrieb 62', 'e2e-zweit-62', 'standard', 1);
    INSERT INTO users (username, email, password_hash, display_name, role_id, is_active)
      SELECT 'e2e-betriebsadmin', 'e2e-62@example.org', password_hash, 'Betriebsadmin', role_id, 1 FROM users WHERE username = 'admin';`);
  const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'e2e-zweit-62';");
  const benutzer = abfrage("SELECT id FROM users WHERE username = 'e2e-betriebsadmin';");
  sql(db, `INSERT INTO user_betrieb_access (user_id, betrieb_id) VALUES (${benutzer}, ${betrieb});`);
  try {
    await anmelden("e2e-betriebsadmin", ADMIN_PW);
    for (const pfad of ["/finance/fiscal-years", "/costcenters/new", "/system/zeitplan", "/documents/categories", "/settings"]) {
      await fall(`Betriebsadministrator sieht gesperrte Formulare mit Grund: ${pfad}`, async () => {
        const antwort = await seite.goto(basis + pfad);
        pruefe(antwort.status() === 200, `${pfad}: Status ${antwort.status()}`);
        const befund = await seite.evaluate((grund) => {
          const gesperrt = [...document.querySelectorAll("form[method=post] fieldset[disabled]")];
          return {
            anzahl: gesperrt.length,
            mitGrund: gesperrt.filter((f) => {
              const hinweis = f.previousElementSibling;
              return hinweis && hinweis.matches("[data-kh-nur-unbeschraenkt]") && hinweis.textContent.trim() === grund;
            }).length,
            // every control of such a form is out of reach
            bedienbar: gesperrt.flatMap((f) => [...f.querySelectorAll("input, select, textarea, button")])
              .filter((e) => e.type !== "hidden" && !e.matches(":disabled")).length,
          };
        }, GRUND);
        pruefe(befund.anzahl > 0, `${pfad}: kein gesperrtes Formular`);
        pruefe(befund.mitGrund === befund.anzahl, `${pfad}: ${befund.anzahl - befund.mitGrund} gesperrte(s) Formular(e) ohne Grund`);
        pruefe(befund.bedienbar === 0, `${pfad}: ${befund.bedienbar} Bedienelement(e) in gesperrten Formularen bedienbar`);
      });
    }
    await fall("Betriebsadministrator: die Abmeldung bleibt offen", async () => {
      const offen = await seite.evaluate(() => {
        const f = document.querySelector("form[action='/logout']");
        return !!f && !f.querySelector("fieldset[disabled]");
      });
      pruefe(offen, "das Formular der Abmeldung ist gesperrt oder fehlt");
    });
  } finally {
    sql(db, `DELETE FROM user_sessions WHERE user_id = ${benutzer};
      DELETE FROM user_betrieb_access WHERE user_id = ${benutzer};
      DELETE FROM audit_log WHERE user_id = ${benutzer};
      DELETE FROM users WHERE id = ${benutzer};
      DELETE FROM betriebe WHERE id = ${betrieb};`);
  }
};
