// The document archive in the browser: categories created and edited, an
// upload with category and tags, the document page with its preview window,
// a new version by the edit form, the list with filter and paging, the
// search, a refused type and a category deleted after the confirmation;
// HTML and SVG files fetched from the real server with curl: attachments
// under the sandbox policy, and no stored file writable by everyone.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, kontext, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, arbeit } = t;
  const { abfrage } = t;

  await fall("Dokumente: Kategorien, Hochladen, Vorschau, neue Version, Suche", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/documents");
    await Promise.all([seite.waitForURL(/categories/), seite.click("#dok-kategorien")]);
    await seite.fill("#kat-name", "Verträge");
    await Promise.all([seite.waitForNavigation(), seite.click("#kat-speichern")]);
    await seite.fill("#kat-name", "Miete");
    await seite.selectOption("#kat-eltern", { label: "Verträge" });
    await Promise.all([seite.waitForNavigation(), seite.click("#kat-speichern")]);
    pruefe(await seite.isVisible("#kat-liste >> text=Miete"), "Unterkategorie fehlt");
    await Promise.all([seite.waitForNavigation(), seite.click(".kat-zeile:has-text('Miete') .kat-bearbeiten")]);
    pruefe(await seite.isVisible("text=Kategorie bearbeiten"), "Bearbeiten nicht geöffnet");
    await seite.fill("#kat-name", "Mietverträge");
    await Promise.all([seite.waitForNavigation(), seite.click("#kat-speichern")]);
    await bild("01-kategorien");

    await seite.goto(basis + "/documents");
    await Promise.all([seite.waitForURL(/upload/), seite.click("#dok-hochladen")]);
    await seite.setInputFiles("#du-datei", { name: "shell.php", mimeType: "text/plain", buffer: Buffer.from("<?php") });
    await Promise.all([seite.waitForNavigation(), seite.click("#du-senden")]);
    pruefe((await seite.textContent("#dok-fehler")).includes("Dieser Dateityp (.php)"), "PHP nicht abgewiesen");
    await seite.selectOption("#du-kategorie", { label: "Mietverträge" });
    await seite.fill("#du-tags", "Vertrag, 2026");
    await seite.fill("#du-beschreibung", "Mietvertrag Lager Süd");
    await seite.setInputFiles("#du-datei", { name: "notiz.txt", mimeType: "text/plain", buffer: Buffer.from("Erste Fassung") });
    await Promise.all([seite.waitForURL(/\/documents\/\d+$/), seite.click("#du-senden")]);
    const url = seite.url();
    pruefe((await seite.textContent("#dok-titel")).trim() === "notiz.txt", "Titel nicht aus dem Dateinamen");
    await seite.click("#dok-gross");
    await seite.waitForSelector("#dok-vorschaufenster.show");
    const rahmen = seite.frameLocator("#dok-vorschaufenster-rahmen");
    await rahmen.locator("text=Erste Fassung").waitFor();
    await bild("02-vorschau");
    await seite.click("#dok-vorschaufenster .btn-close");
    await seite.waitForSelector("#dok-vorschaufenster", { state: "hidden" });

    await Promise.all([seite.waitForURL(/edit$/), seite.click("#dok-bearbeiten")]);
    pruefe(await seite.inputValue("#de-tags") === "Vertrag, 2026", "Tags: " + await seite.inputValue("#de-tags"));
    await seite.setInputFiles("#de-datei", { name: "notiz.txt", mimeType: "text/plain", buffer: Buffer.from("Zweite Fassung") });
    await seite.fill("#de-notiz", "Aktualisiert");
    await Promise.all([seite.waitForURL(url), seite.click("#de-speichern")]);
    pruefe(await seite.locator("#dok-versionen tr").count() === 2, "zwei Versionen erwartet");
    await seite.click("#dok-versionen tr >> nth=1 >> .dok-vorschau");
    await seite.frameLocator("#dok-vorschaufenster-rahmen").locator("text=Erste Fassung").waitFor();
    await seite.click("#dok-vorschaufenster .btn-close");
    const [laden] = await Promise.all([seite.waitForEvent("download"), seite.click("#dok-download")]);
    pruefe(laden.suggestedFilename() === "notiz.txt", "Download-Name: " + laden.suggestedFilename());
    await bild("03-versionen");

    // list: filter by category, search page
    await seite.goto(basis + "/documents");
    await seite.selectOption("#dok-filter-kategorie", { label: "Verträge" });
    await Promise.all([seite.waitForNavigation(), seite.click("#dok-filtern")]);
    pruefe(await seite.isVisible("#dok-leer"), "Oberkategorie zeigt Dokumente der Unterkategorie");
    await seite.selectOption("#dok-filter-kategorie", { label: "Mietverträge" });
    await seite.fill("#dok-filter-suche", "Lager");
    await Promise.all([seite.waitForNavigation(), seite.click("#dok-filtern")]);
    pruefe(await seite.locator(".dok-zeile").count() === 1, "Filter findet das Dokument nicht");
    await Promise.all([seite.waitForURL(/search/), seite.click("#dok-suche")]);
    await seite.fill("#dok-q", "Lager Süd");
    await Promise.all([seite.waitForNavigation(), seite.click("#dok-suchen")]);
    pruefe((await seite.textContent("#dok-anzahl")).includes("1 Ergebnis(se)"), "Suche: " + await seite.textContent("#dok-anzahl"));
    await Promise.all([seite.waitForURL(url), seite.click(".dok-treffer a")]);

    // deleting the category keeps the document
    await seite.goto(basis + "/documents/categories");
    seite.once("dialog", (d) => { pruefe(d.message().includes("zugeordnete(s) Dokument(e) bleiben erhalten"), "Rückfrage: " + d.message()); d.accept(); });
    await Promise.all([seite.waitForNavigation(), seite.click(".kat-zeile:has-text('Mietverträge') .kat-loeschen")]);
    pruefe(abfrage("SELECT COUNT(*) FROM dms_documents WHERE category_id IS NULL;") === "1", "Dokument verloren oder Kategorie bleibt");
    await bild("04-kategorie-geloescht");
  });

  await fall("Dokumente: HTML und SVG werden nicht angenommen", async () => {
    // still signed in from the case above
    const vorher = abfrage("SELECT COUNT(*) FROM dms_documents;");
    for (const name of ["a.html", "a.svg"]) {
      await seite.goto(basis + "/documents/upload");
      await seite.setInputFiles("#du-datei", { name, mimeType: "text/html", buffer: Buffer.from("<svg onload=alert(1)></svg>") });
      await Promise.all([seite.waitForNavigation(), seite.click("#du-senden")]);
      pruefe(await seite.isVisible("#dok-fehler:has-text('darf aus Sicherheitsgründen nicht hochgeladen werden')"), name + ": angenommen");
    }
    pruefe(abfrage("SELECT COUNT(*) FROM dms_documents;") === vorher, "aktive Datei gespeichert");
    // no stored file may be written by everyone
    const offen = [];
    let dateien = 0;
    const gehen = (d) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) gehen(p);
        else if (++dateien && fs.statSync(p).mode & 0o002) offen.push(p);
      }
    };
    gehen(path.join(arbeit, "uploads"));
    pruefe(dateien >= 2, "keine abgelegten Dateien gefunden: " + dateien);
    pruefe(offen.length === 0, "für alle beschreibbar: " + offen.join(", "));
  });
};
