// Safety of the page scripts: the partial page loader swaps in only pages
// of the renderer, never an uploaded HTML file that carries the content
// element and a script.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, arbeit, fall, pruefe, anmelden, ADMIN_PW } = t;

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
};
