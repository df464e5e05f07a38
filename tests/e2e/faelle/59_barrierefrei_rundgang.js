// Every page a walk from the start page reaches, on an installation of its
// own with the demonstration data: axe-core's rules of WCAG 2 A and AA find
// nothing (every field labelled, contrast of at least 4.5:1, names of
// controls). The walk follows the links of the menu and of the pages (GET,
// this server; downloads, files and the sign-out left out), each kind of
// address once (its numbers taken as one); a walk that does not end within
// 1,200 pages fails.
"use strict";

const fs = require("fs");

const AXE_QUELLE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// An address as a kind: its numbers (ids, days) alike, the names of its
// query in order; the order, page and way back of a list show the same
// page in another order.
const NUR_REIHENFOLGE = new Set(["sort", "dir", "page", "back", "order"]);
function muster(href) {
  const u = new URL(href, "http://x");
  const q = [...new Set(u.searchParams.keys())].filter((k) => !NUR_REIHENFOLGE.has(k)).sort()
    .map((k) => k + "=" + u.searchParams.get(k).replace(/\d+/g, "#")).join("&");
  return u.pathname.replace(/\d+/g, "#") + (q ? "?" + q : "");
}

const AUSGELASSEN = /logout|^\/static\/|download|export|\/pdf|\.pdf|\.xml|\.zip|\.csv|\.ods|\/print|^\/cron\/|xrechnung|zugferd|\/datei|\/file|\/receipt|\/anhang|\/attachment|sw\.js|manifest|\/raw|\/bild|\/image/i;

module.exports = async (t) => {
  const { seite, pruefe, fall } = t;
  const { basis, server } = await t.frischeInstallation("rundgang", { demo: true });
  try {
    await t.warteAufServer(basis, server);
    await fall("Barrierefreiheit jeder Seite, die ein Rundgang von der Startseite erreicht", async () => {
      const anmelden = async () => {
        await seite.goto(basis + "/login");
        await seite.fill("#username", "admin");
        await seite.fill("#password", t.ADMIN_PW);
        await Promise.all([seite.waitForNavigation(), seite.click("button[type=submit]")]);
      };
      await anmelden();
      const warteschlange = ["/"];
      const gesehen = new Set([muster("/")]);
      const befunde = [];
      let besucht = 0;
      while (warteschlange.length && besucht < 1200) {
        const pfad = warteschlange.shift();
        let antwort = null;
        try {
          antwort = await seite.goto(basis + pfad);
        } catch (e) {
          continue;  // a download the link started
        }
        if (!antwort || antwort.status() !== 200 || !(antwort.headers()["content-type"] || "").includes("text/html")) continue;
        if (new URL(seite.url()).pathname === "/login") {
          await anmelden();
          continue;
        }
        ++besucht;
        if (!(await seite.evaluate(() => !!window.axe))) await seite.evaluate(AXE_QUELLE);
        await seite.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== "running"));
        const verstoesse = await seite.evaluate(async () => {
          const r = await window.axe.run(document, {
            runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"],
          });
          return r.violations.map((v) => v.id + " (" + v.nodes.length + "): " + v.nodes.slice(0, 4)
            .map((n) => n.target.join(" ") + (n.any[0] ? " – " + n.any[0].message : "")).join(" | "));
        });
        for (const v of verstoesse) befunde.push(pfad + ": " + v);
        for (const href of await seite.$$eval("a[href]", (l) => l.map((a) => a.getAttribute("href")))) {
          if (!href.startsWith("/") || href.startsWith("//")) continue;
          const ziel = href.split("#")[0];
          if (!ziel || AUSGELASSEN.test(ziel)) continue;
          const m = muster(ziel);
          if (gesehen.has(m)) continue;
          gesehen.add(m);
          warteschlange.push(ziel);
        }
      }
      console.log(`      axe-core auf ${besucht} Seiten`);
      if (process.env.KH_E2E_RUNDGANG_LISTE) fs.writeFileSync(process.env.KH_E2E_RUNDGANG_LISTE, [...gesehen].sort().join("\n"));
      pruefe(besucht >= 150, "der Rundgang erreichte nur " + besucht + " Seiten");
      pruefe(warteschlange.length === 0, "der Rundgang endete nicht: " + warteschlange.length + " Seiten nicht besucht");
      pruefe(befunde.length === 0, befunde.length + " Seite(n) mit Verstößen:\n" + befunde.join("\n"));
    });
  } finally {
    server.kill("SIGTERM");
    await new Promise((r) => server.once("exit", r));
  }
};
