// The e-invoice page in headless Chromium: each HTML file of a folder is
// opened from a test origin (the one named second also in a frame with
// sandbox="allow-scripts"), and what the pagination made is printed as one
// JSON line per file.
//   node tests/e2e/xrviewer.js <folder> [<file for the frame>]
"use strict";

const fs = require("fs");
const path = require("path");
const { browserPfad } = require("./browser");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("playwright-core fehlt: bitte scripts/setup.sh ausführen (npm ci in tests/e2e/)");
  process.exit(1);
}

const dir = process.argv[2];
const gerahmt = process.argv[3] || "";
if (!dir) {
  console.error("Aufruf: node xrviewer.js <ordner>");
  process.exit(2);
}
const ORIGIN = "http://xr.test/";

async function main() {
  const browser = await chromium.launch({
    executablePath: browserPfad(),
    args: ["--no-sandbox", "--disable-gpu"],
  });
  try {
    const files = fs.readdirSync(dir).filter((f) => f.endsWith(".html")).sort();
    for (const file of files) {
      const ctx = await browser.newContext({ viewport: { width: 1000, height: 1200 } });
      const fremd = [];
      const fehler = [];
      await ctx.route("**/*", (route) => {
        const url = route.request().url();
        if (url === ORIGIN + "rahmen.html") {
          return route.fulfill({
            contentType: "text/html",
            body:
              '<!DOCTYPE html><meta charset="utf-8"><script>window.addEventListener("message",' +
              "function(e){window.__msg=e.data;});</script>" +
              '<iframe sandbox="allow-scripts" style="width:900px;height:1000px" src="/' + file + '"></iframe>',
          });
        }
        if (url.startsWith(ORIGIN) && !url.includes("..")) {
          return route.fulfill({ contentType: "text/html; charset=utf-8", body: fs.readFileSync(path.join(dir, file)) });
        }
        fremd.push(url);
        return route.abort();
      });
      const page = await ctx.newPage();
      page.on("console", (m) => {
        if (m.type() === "error") fehler.push(m.text());
      });
      page.on("pageerror", (e) => fehler.push(String(e)));
      await page.goto(ORIGIN + file);
      await page.waitForFunction(() => window.__lsptReady === true, null, { timeout: 30000 });
      const info = await page.evaluate(() => ({
        pages: Number(document.documentElement.getAttribute("data-pages")),
        sheets: Array.from(document.querySelectorAll("#pages .page")).map((p) => ({
          out: Array.from(p.querySelectorAll("tbody.carry:not(.in)")).map((t) => t.textContent),
          in: Array.from(p.querySelectorAll("tbody.carry.in")).map((t) => t.textContent),
          items: p.querySelectorAll("tbody.item").length,
          // Content below the body's bottom (a trailing margin is only space).
          overflow: (() => {
            const b = p.querySelector(".page-body");
            const unten = b.getBoundingClientRect().bottom;
            return Array.from(b.children).some((k) => k.getBoundingClientRect().bottom > unten + 1);
          })(),
          pnum: (p.querySelector(".pnum") || {}).textContent || "",
        })),
        pwned: window.__pwned === true,
      }));
      // The same page in a sandboxed frame tells its parent that it is ready.
      let nachricht = null;
      if (file === gerahmt) {
        const rahmen = await ctx.newPage();
        rahmen.on("pageerror", (e) => fehler.push(String(e)));
        await rahmen.goto(ORIGIN + "rahmen.html");
        try {
          await rahmen.waitForFunction(() => window.__msg && window.__msg.lspt === "ready", null, { timeout: 30000 });
          nachricht = await rahmen.evaluate(() => window.__msg);
        } catch (e) {
          fehler.push("keine Bereit-Nachricht: " + e.message);
        }
      }
      info.file = file;
      info.message = nachricht;
      info.requests = fremd;
      info.errors = fehler;
      console.log(JSON.stringify(info));
      await ctx.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
