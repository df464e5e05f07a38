// The unpacked audit archive offline in headless Chromium: every HTML page
// is opened from file://, every link target must exist inside the archive,
// no request may leave it, and the two searches are typed into. Prints one
// JSON object.
//   node tests/e2e/audit_archiv.js <folder> <month page> <month word> <overall word>
"use strict";

const fs = require("fs");
const path = require("path");
const { browserPfad } = require("./browser");
const { pathToFileURL, fileURLToPath } = require("url");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("playwright-core fehlt: bitte scripts/setup.sh ausführen (npm ci in tests/e2e/)");
  process.exit(1);
}

const [dir, monatsSeite, monatsWort, gesamtWort] = process.argv.slice(2);
if (!dir || !monatsSeite) {
  console.error("Aufruf: node audit_archiv.js <ordner> <monatsseite> <wort im monat> <wort gesamt>");
  process.exit(2);
}
const wurzel = path.resolve(dir);

function htmlDateien(d) {
  const out = [];
  for (const e of fs.readdirSync(d, { withFileTypes: true })) {
    const p = path.join(d, e.name);
    if (e.isDirectory()) out.push(...htmlDateien(p));
    else if (e.name.endsWith(".html")) out.push(p);
  }
  return out.sort();
}

async function main() {
  const browser = await chromium.launch({
    executablePath: browserPfad(),
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const ergebnis = { seiten: 0, links: 0, fehlend: [], fremd: [], fehler: [], pwned: false };
  try {
    const ctx = await browser.newContext();
    // Every request must stay inside the unpacked archive.
    await ctx.route("**/*", (route) => {
      const url = route.request().url();
      let innen = false;
      if (url.startsWith("file://")) {
        const p = fileURLToPath(url);
        innen = p === wurzel || p.startsWith(wurzel + path.sep);
      }
      if (!innen) {
        ergebnis.fremd.push(url);
        return route.abort();
      }
      return route.continue();
    });
    const page = await ctx.newPage();
    page.on("pageerror", (e) => ergebnis.fehler.push(String(e)));
    for (const datei of htmlDateien(wurzel)) {
      await page.goto(pathToFileURL(datei).href);
      ergebnis.seiten++;
      const hrefs = await page.$$eval("a[href]", (as) => as.map((a) => a.href));
      for (const h of hrefs) {
        ergebnis.links++;
        if (!h.startsWith("file://")) {
          ergebnis.fehlend.push(path.relative(wurzel, datei) + " -> " + h);
          continue;
        }
        const ziel = fileURLToPath(h.split("#")[0].split("?")[0]);
        if (!(ziel.startsWith(wurzel + path.sep) && fs.existsSync(ziel)))
          ergebnis.fehlend.push(path.relative(wurzel, datei) + " -> " + h);
      }
      if (await page.evaluate(() => window.__pwned === true)) ergebnis.pwned = true;
    }

    // The month search.
    await page.goto(pathToFileURL(path.join(wurzel, "berichte", monatsSeite)).href);
    const monatsId = monatsSeite.replace("buchungsjournal-", "").replace(".html", "").replace("-", "");
    ergebnis.monatAnfang = await page.textContent("#journal-month-count-" + monatsId);
    await page.fill("#journal-month-search-" + monatsId, monatsWort);
    ergebnis.monatSuche = await page.textContent("#journal-month-count-" + monatsId);
    ergebnis.monatSichtbar = await page.$$eval(
      "#journal-month-table-" + monatsId + " tbody tr",
      (rs) => rs.filter((r) => r.style.display !== "none").length
    );

    // The overall view with its search data.
    await page.goto(pathToFileURL(path.join(wurzel, "berichte", "buchungsjournal-gesamt.html")).href);
    ergebnis.gesamtAnfang = await page.textContent("#journal-search-count");
    ergebnis.gesamtZeilen = await page.$$eval("#journal-search-results tr", (rs) => rs.length);
    ergebnis.gesamtText = await page.textContent("#journal-search-results");
    await page.fill("#journal-search-input", gesamtWort);
    ergebnis.gesamtSuche = await page.textContent("#journal-search-count");
    await page.fill("#journal-search-input", "");
    ergebnis.gesamtLeer = await page.textContent("#journal-search-count");
    await page.fill("#journal-search-input", "gibt-es-nicht-xyz");
    ergebnis.gesamtNichts = await page.textContent("#journal-search-results");
    if (await page.evaluate(() => window.__pwned === true)) ergebnis.pwned = true;
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(ergebnis));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
