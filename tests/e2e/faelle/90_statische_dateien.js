// Static files without the service worker: the second load of the dashboard
// takes its style sheets, scripts and fonts from the browser's cache (hashed
// addresses) or revalidates them (304), every static answer carries its
// ETag, curl gets the compressed forms, and an address with an old hash
// still answers.
"use strict";

const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, kontext, basis, fall, pruefe, anmelden, ADMIN_PW } = t;

  await fall("Statische Dateien: zweiter Aufruf aus dem Cache", async () => {
    await anmelden("admin", ADMIN_PW);
    const statisch = [];
    const mitschreiben = async (antwort) => {
      if (new URL(antwort.url()).pathname.startsWith("/static/"))
        statisch.push({ url: antwort.url(), status: antwort.status(), kopf: await antwort.allHeaders() });
    };
    seite.on("response", mitschreiben);
    const uebertragen = async () => seite.evaluate(() => {
      const eintraege = [...performance.getEntriesByType("navigation"), ...performance.getEntriesByType("resource")];
      return eintraege.map((e) => ({ name: e.name, bytes: e.transferSize }));
    });
    // The first load starts from an empty cache, as a new browser would.
    const cdp = await kontext.newCDPSession(seite);
    await cdp.send("Network.clearBrowserCache");
    await cdp.detach();
    await seite.goto(basis + "/dashboard", { waitUntil: "load" });
    const erster = await uebertragen();
    await seite.goto(basis + "/dashboard", { waitUntil: "load" });
    const zweiter = await uebertragen();
    seite.off("response", mitschreiben);
    const summe = (l) => l.reduce((s, e) => s + e.bytes, 0);
    console.log(`      erster Aufruf ${summe(erster)} Bytes, zweiter ${summe(zweiter)} Bytes`);
    pruefe(summe(erster) > 100000, "erster Aufruf: nur " + summe(erster) + " Bytes übertragen");
    // The page itself is never cached (no-store) and grows with the menu and
    // the data; what must come from the cache is everything under /static/.
    const statischZweiter = zweiter.filter((e) => new URL(e.name).pathname.startsWith("/static/"));
    pruefe(statischZweiter.length > 0, "zweiter Aufruf: keine statische Datei geladen");
    pruefe(summe(statischZweiter) < 5000, "zweiter Aufruf: " + summe(statischZweiter) + " Bytes statischer Dateien\n" +
      statischZweiter.filter((e) => e.bytes > 0).map((e) => e.name + " " + e.bytes).join("\n"));
    pruefe(statisch.length > 0, "keine statische Antwort gesehen");
    for (const a of statisch) {
      pruefe(/^"[0-9a-f]{12}(-gz|-br)?"$/.test(a.kopf["etag"] || ""), a.url + ": ETag " + a.kopf["etag"]);
      if (a.status === 200 && /\.(css|js)$/.test(new URL(a.url).pathname))
        pruefe(["br", "gzip"].includes(a.kopf["content-encoding"]), a.url + ": unkomprimiert");
    }
  });

  await fall("Statische Dateien: curl, gzip und alte Hash-Adressen", async () => {
    const html = await seite.content();
    const adressen = [...html.matchAll(/(?:href|src)="(\/static\/[^"]+\.(?:css|js))"/g)].map((m) => m[1]);
    pruefe(adressen.length >= 5, "zu wenige Adressen: " + adressen.join(", "));
    for (const a of adressen) {
      const kopf = execFileSync("curl", ["-s", "-o", "/dev/null", "-D", "-", "--compressed", "-H", "Accept-Encoding: gzip",
        basis + a]).toString();
      pruefe(/^content-encoding: gzip\r?$/im.test(kopf), a + ": kein gzip\n" + kopf);
      pruefe(/^cache-control: public, max-age=31536000, immutable\r?$/im.test(kopf), a + ": nicht unveränderlich\n" + kopf);
      // The same bytes come back unpacked by curl as without compression.
      const gepackt = execFileSync("curl", ["-s", "--compressed", basis + a]);
      const roh = execFileSync("curl", ["-s", basis + a]);
      pruefe(gepackt.equals(roh), a + ": entpackt anders als roh");
    }
    const alt = adressen[0].replace(/\.[0-9a-f]{12}\./, ".000000000000.");
    const r = await fetch(basis + alt);
    pruefe(r.status === 200, alt + ": " + r.status);
    pruefe(r.headers.get("cache-control") === "no-cache", alt + ": " + r.headers.get("cache-control"));
  });
};
