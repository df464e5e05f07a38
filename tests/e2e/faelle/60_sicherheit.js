// Safety of the page scripts: the partial page loader swaps in only pages
// of the renderer, never an uploaded HTML file that carries the content
// element and a script. And the administrator of one business: the forms
// of settings every business shares (fiscal years, a new cost centre, the
// schedule, the document categories, the settings) stand under the reason
// why he cannot change them, their fields disabled, so that nothing can be
// sent into a refusal.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, arbeit, fall, pruefe, anmelden, ADMIN_PW, sql, db, abfrage, kontext } = t;

  await fall("Sicherheit: Teil-Laden übernimmt keine hochgeladene HTML-Datei", async () => {
    const ordner = path.join(arbeit, "uploads", "documents", "2026");
    fs.mkdirSync(ordner, { recursive: true });
    fs.writeFileSync(path.join(ordner, "kapern.html"),
      '<!DOCTYPE html><html><head><title>fremd</title></head><body><main id="kh-inhalt">' +
      '<p id="fremd">Fremder Inhalt</p><script>window.__gekapert = 1;</script></main></body></html>');
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/dashboard");
    const url = basis + "/files/get?path=uploads/documents/2026/kapern.html";
    // The file is there and comes as HTML: only the loader's check keeps it out.
    const art = await seite.evaluate(async (u) => {
      const r = await fetch(u);
      return r.status + " " + r.headers.get("Content-Type");
    }, url);
    pruefe(art === "200 text/html; charset=utf-8", "Datei: " + art);
    seite.once("download", (d) => d.cancel().catch(() => {}));
    await seite.evaluate((u) => window.vmNavigate(u).catch(() => {}), url);
    await seite.waitForTimeout(300);
    const gekapert = await seite.evaluate(() => window.__gekapert === 1 || !!document.getElementById("fremd"));
    pruefe(!gekapert, "die hochgeladene Datei wurde als Seite übernommen");
    // A page of the renderer still loads partially.
    await seite.evaluate((u) => window.vmNavigate(u), basis + "/users");
    await seite.waitForFunction(() => location.pathname === "/users");
    pruefe((await seite.textContent("h1")).includes("Benutzerverwaltung"), "Teil-Laden einer Seite geht nicht mehr");
  });

  await fall("Sicherheit: veraltetes Formular – „Zurück“ führt zur Seite davor", async () => {
    // Still signed in from the case before.
    await seite.goto(basis + "/users");
    const fehlend = [];
    const csp = [];
    // The page itself answers 403; what it loads must all be there.
    const merken = (a) => { if (a.status() >= 400 && a.request().resourceType() !== "document") fehlend.push(a.status() + " " + a.url()); };
    const konsole = (m) => { if (/Content Security Policy|inline event handler/i.test(m.text())) csp.push(m.text()); };
    seite.on("response", merken);
    seite.on("console", konsole);
    // A form of an older sign-in: its token is no longer valid.
    await Promise.all([seite.waitForNavigation(), seite.evaluate(() => {
      const f = document.createElement("form");
      f.method = "post";
      f.action = "/betriebe/switch";
      f.innerHTML = '<input type="hidden" name="csrf_token" value="veraltet">';
      document.body.appendChild(f);
      f.submit();
    })]);
    pruefe(await seite.isVisible("text=Seite nicht mehr aktuell"), "keine Seite zum veralteten Formular");
    await seite.waitForLoadState("networkidle");
    await Promise.all([seite.waitForURL(basis + "/users", { waitUntil: "commit" }), seite.click("#kh-zurueck")]);
    seite.off("response", merken);
    seite.off("console", konsole);
    pruefe(fehlend.length === 0, "fehlende Dateien: " + fehlend.join(", "));
    pruefe(csp.length === 0, "Content-Security-Policy: " + csp.join(" | "));
  });

  // (signed out first: the cases above ran as the administrator)
  await kontext.clearCookies();
  const GRUND = "Diese Einstellung gilt für alle Betriebe und kann nur von einem Benutzer ohne Betriebsbeschränkung geändert werden.";
  sql(db, `INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('E2E Zweitbetrieb 60', 'e2e-zweit-60', 'standard', 1);
    INSERT INTO users (username, email, password_hash, display_name, role_id, is_active)
      SELECT 'e2e-betriebsadmin', 'e2e-60@example.org', password_hash, 'Betriebsadmin', role_id, 1 FROM users WHERE username = 'admin';`);
  const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'e2e-zweit-60';");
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
