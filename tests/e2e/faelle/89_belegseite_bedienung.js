// Every control of the document page and the lists, clicked in the browser
// and checked on the server: a customer created in the dialog, a new
// article, an hourly rate, a duplicated line, a line dragged to the top,
// lines copied from another document, the live check, the split among two
// customers found by search, three invoices finalised and zipped from the
// list (the archive opened and counted), and the payee of a self-billing
// credit note chosen by search. Screenshots of the lists and the page at
// 1280 × 800 and 390 × 844.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, artefakte, sql, db, verkaeuferStammdaten } = t;
  const wert = t.abfrage;
  const idAusUrl = () => Number(seite.url().match(/\/(\d+)(?:\?|#|$)/)[1]);
  const zeilenNamen = () => seite.$$eval("[data-positionen] tr[data-item-id] [name=name]", (f) => f.map((x) => x.value));
  const serverNamen = (id) => wert(`SELECT group_concat(name, '|') FROM (SELECT name FROM document_items WHERE document_id = ${id} ORDER BY position, id);`);
  const editorBereit = () => seite.waitForFunction(() => {
    const e = document.querySelector("[data-beleg-editor]");
    return e && e.getAttribute("data-kh-gebunden") === "1" && document.getElementById("beleg-seite").getAttribute("data-kh-dialoge") === "1";
  });
  const zeileHinzu = async (name, menge, preis) => {
    const vorher = (await zeilenNamen()).length;
    await seite.fill("#np-name", name);
    await seite.fill("#np-menge", menge);
    await seite.fill("#np-netto", preis);
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction((n) => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === n, vorher + 1);
  };
  let belegID = 0, zweiterID = 0;
  // Screenshots of the current page wide and on a phone; the phone's side
  // menu slides out of view first.
  const beideBreiten = async (name) => {
    await seite.setViewportSize({ width: 1280, height: 800 });
    await bild(name + "-1280");
    await seite.setViewportSize({ width: 390, height: 844 });
    await seite.waitForFunction(() => document.querySelector(".kh-seitenleiste").getBoundingClientRect().right <= 0);
    const zuBreit = await seite.evaluate(() => document.documentElement.scrollWidth <= 390 ? "" :
      Array.from(document.querySelectorAll("#kh-inhalt *")).filter((e) => e.getBoundingClientRect().right > 391 &&
        !e.closest(".table-responsive, .modal") && e.getBoundingClientRect().width > 0)
        .slice(0, 6).map((e) => e.tagName + "#" + e.id + "." + e.className + " " + Math.round(e.getBoundingClientRect().right)).join(", "));
    pruefe(zuBreit === "", name + ": die Seite ist breiter als das Telefon: " + zuBreit);
    await bild(name + "-390");
    await seite.setViewportSize({ width: 1280, height: 860 });
  };

  await fall("Belegseite: neuer Kunde im Dialog, Artikel, Stundensatz, Verdoppeln, Ziehen", async () => {
    verkaeuferStammdaten();
    sql(db, `
INSERT INTO customers (customer_number, type, company_name, email) VALUES
  ('K-9101', 'company', 'Alpha Bau GmbH', 'alpha@bau.example'), ('K-9102', 'company', 'Beta Handel KG', 'beta@handel.example');
INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city, country)
  SELECT id, 'both', 1, company_name, 'Ringstraße', '4', '34117', 'Kassel', 'DE' FROM customers WHERE customer_number IN ('K-9101', 'K-9102');
INSERT INTO betrieb_hourly_rates (betrieb_id, name, hourly_rate, is_default) VALUES (1, 'Meisterstunde', 68.5, 1);`);
    await anmelden("admin", ADMIN_PW);
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    belegID = idAusUrl();
    await editorBereit();

    // "Neu" opens the dialog; the new customer becomes the draft's at once.
    await seite.click("#beleg-neuer-kunde-knopf");
    await seite.waitForSelector("#beleg-neuer-kunde.show");
    await seite.fill("#nk-firma", "Gamma Werkstatt");
    await seite.fill("#nk-email", "buero@gamma.example");
    await seite.fill("#nk-strasse", "Feldweg");
    await seite.fill("#nk-nr", "2");
    await seite.fill("#nk-plz", "34119");
    await seite.fill("#nk-ort", "Kassel");
    const gewaehlt = seite.waitForResponse((r) => r.url().endsWith(`/betriebe/invoices/${belegID}/kunde`));
    await seite.click("#beleg-neuer-kunde-form button[type=submit]");
    pruefe((await (await gewaehlt).json()).ok === true, "Kundenwahl abgelehnt");
    const kunde = wert("SELECT id FROM customers WHERE company_name = 'Gamma Werkstatt';");
    pruefe(kunde !== "" && wert(`SELECT customer_id FROM documents WHERE id = ${belegID};`) === kunde, "Kunde nicht am Beleg");
    await seite.waitForSelector("#beleg-neuer-kunde", { state: "hidden" });
    await seite.waitForFunction(() => (document.getElementById("beleg-anschrift") || {}).textContent === "Feldweg 2, 34119 Kassel");

    // A new article from its dialog goes into the new line.
    await seite.click("#beleg-neuer-artikel-oeffnen");
    await seite.waitForSelector("#beleg-neuer-artikel.show");
    await seite.waitForFunction(() => document.getElementById("na-sku").value !== "");
    await seite.fill("#na-name", "Werkbank Eiche");
    await seite.fill("#na-netto", "250");
    pruefe(await seite.inputValue("#na-brutto") === "297,50", "Brutto: " + await seite.inputValue("#na-brutto"));
    await seite.click("#beleg-neuer-artikel-form button[type=submit]");
    await seite.waitForSelector("#beleg-neuer-artikel", { state: "hidden" });
    pruefe(await seite.inputValue("#np-name") === "Werkbank Eiche", "Artikel nicht in der neuen Zeile: " +
      JSON.stringify(await seite.inputValue("#np-name")) + " " + seite.url() + " " + await seite.textContent("#beleg-neuer-artikel [data-dialog-fehler]"));
    pruefe(wert("SELECT COUNT(*) FROM products WHERE name = 'Werkbank Eiche';") === "1", "Artikel nicht angelegt");
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);

    // One hourly rate is taken at once; of several the menu offers each.
    await seite.click("[data-stundensatz]");
    await seite.waitForFunction(() => document.getElementById("np-name").value === "Meisterstunde" ||
      document.querySelector("[data-stundensatz-menue].show"));
    if (await seite.isVisible("[data-stundensatz-menue].show"))
      await seite.click("[data-stundensatz-menue] button:has-text('Meisterstunde')");
    await seite.waitForFunction(() => document.getElementById("np-name").value === "Meisterstunde");
    pruefe(await seite.inputValue("#np-netto") === "68,5000", "Stundensatz: " + await seite.inputValue("#np-netto"));
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 2);
    const saetze = wert(`SELECT group_concat(tax_rate + 0, '|') FROM (SELECT tax_rate FROM document_items WHERE document_id = ${belegID} ORDER BY position);`);
    pruefe(saetze === "19|19", "Steuersätze von Artikel und Stundensatz: " + saetze);
    await zeileHinzu("Anfahrtspauschale", "1", "30");
    pruefe((await seite.textContent("[data-positionen-anzahl]")) === "3", "Anzahl im Kopf");

    // Duplicating the first line puts its copy directly below.
    await Promise.all([seite.waitForNavigation(), seite.click("[data-positionen] tr[data-item-id] >> nth=0 >> [data-zeile-verdoppeln]")]);
    await editorBereit();
    pruefe(serverNamen(belegID) === "Werkbank Eiche|Werkbank Eiche|Meisterstunde|Anfahrtspauschale", "nach Verdoppeln: " + serverNamen(belegID));

    // The last line dragged by its handle above the first. On a loaded
    // runner Chromium now and then loses the first gesture before its drag
    // starts (no dragstart, so nothing is saved); then the pointer does it
    // again in small steps. The order is checked on the server either way.
    const griff = seite.locator("[data-positionen] tr[data-item-id] >> nth=3 >> [data-ziehgriff]");
    const erste = seite.locator("[data-positionen] tr[data-item-id] >> nth=0");
    let gespeichert = seite.waitForResponse((r) => r.url().endsWith("/items/reorder"), { timeout: 8000 });
    await griff.dragTo(erste, { targetPosition: { x: 20, y: 2 } });
    let antwort = await gespeichert.catch(() => null);
    if (!antwort) {
      gespeichert = seite.waitForResponse((r) => r.url().endsWith("/items/reorder"));
      const von = await griff.boundingBox(), nach = await erste.boundingBox();
      await seite.mouse.move(von.x + von.width / 2, von.y + von.height / 2);
      await seite.mouse.down();
      await seite.mouse.move(nach.x + 20, nach.y + 2, { steps: 12 });
      await seite.mouse.up();
      antwort = await gespeichert;
    }
    pruefe((await antwort.json()).ok === true, "Reihenfolge nicht gespeichert");
    await seite.reload();
    await editorBereit();
    const nachher = (await zeilenNamen()).join("|");
    pruefe(nachher === "Anfahrtspauschale|Werkbank Eiche|Werkbank Eiche|Meisterstunde", "nach dem Neuladen: " + nachher);
    pruefe(serverNamen(belegID) === nachher, "Server: " + serverNamen(belegID));

    // The live check reports on the draft.
    await seite.waitForSelector("#beleg-live-pruefung:not([hidden])");
    const status = await seite.textContent("#beleg-live-pruefung [data-live-status]");
    pruefe(/Fehler|bereit/.test(status), "Prüfung: " + status);
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
    await beideBreiten("01-belegseite");
  });

  await fall("Belegseite: Positionen aus einem anderen Beleg übernehmen", async () => {
    pruefe(belegID > 0, "kein Beleg aus dem vorigen Fall");
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    zweiterID = idAusUrl();
    await editorBereit();
    await seite.fill("#beleg-kunde-suche", "Alpha");
    await seite.click("#beleg-kunde .search-results li >> text=Alpha Bau GmbH");
    await seite.waitForFunction(() => (document.getElementById("beleg-anschrift") || {}).textContent === "Ringstraße 4, 34117 Kassel");
    await seite.click("#beleg-kopieren-oeffnen");
    await seite.waitForSelector(`#beleg-kopieren [data-quelle="${belegID}"]`);
    await seite.click(`#beleg-kopieren [data-quelle="${belegID}"]`);
    await seite.waitForSelector("#beleg-kopieren [data-kopieren-liste] input");
    await seite.check("#kopieren-alle");
    pruefe((await seite.textContent("[data-kopieren-anzahl]")) === "4 Positionen ausgewählt", "Anzahl im Dialog");
    await Promise.all([seite.waitForNavigation(), seite.click("[data-kopieren-uebernehmen]")]);
    pruefe(serverNamen(zweiterID) === serverNamen(belegID), "kopiert: " + serverNamen(zweiterID));
  });

  await fall("Belegseite: Aufteilen auf zwei Kunden, der zweite per Suche", async () => {
    pruefe(zweiterID > 0, "kein Beleg aus dem vorigen Fall");
    await seite.goto(basis + "/betriebe/invoices/" + zweiterID);
    await editorBereit();
    await seite.click("#beleg-seitenknoepfe button:has-text('Auf mehrere Kunden aufteilen')");
    await seite.waitForSelector("#beleg-aufteilen.show");
    const zweite = seite.locator("#beleg-aufteilen [data-aufteilen-zeile] >> nth=1");
    await zweite.locator("input[type=search]").fill("Beta");
    await zweite.locator(".search-results li >> text=Beta Handel KG").click();
    // a third row spreads the shares evenly, removing it restores 50/50
    await seite.click("[data-aufteilen-plus]");
    const anteile = await seite.$$eval("#beleg-aufteilen [name='anteil[]']", (f) => f.map((x) => x.value));
    pruefe(anteile.join("|") === "33,33|33,33|33,34", "drei Zeilen: " + anteile.join("|"));
    await seite.click("#beleg-aufteilen [data-aufteilen-senden]");
    pruefe(await seite.isVisible("text=Bitte für jede Zeile einen Kunden wählen."), "leere Zeile nicht gemeldet");
    await seite.click("#beleg-aufteilen [data-aufteilen-zeile] >> nth=2 >> [data-aufteilen-minus]");
    await bild("03-aufteilen");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-aufteilen [data-aufteilen-senden]")]);
    pruefe(await seite.isVisible("text=Rechnung aufgeteilt: 2 Teilrechnungen."), "keine Erfolgsmeldung");
    const teile = wert(`SELECT group_concat(c.company_name, '|') FROM (SELECT customer_id FROM documents WHERE split_group_id = ${zweiterID} ORDER BY id) d JOIN customers c ON c.id = d.customer_id;`);
    pruefe(teile === "Alpha Bau GmbH|Beta Handel KG", "Teile: " + teile);
  });

  await fall("Belegliste: drei Rechnungen finalisieren und als XRechnung-ZIP laden", async () => {
    pruefe(belegID > 0, "kein Beleg aus dem ersten Fall");
    // Two copies of the first draft from the list's row action.
    for (let i = 0; i < 2; i++) {
      await seite.goto(basis + "/betriebe/invoices?pay[]=draft");
      await Promise.all([seite.waitForNavigation(), seite.click(`#belegliste tr[data-id="${belegID}"] button[title="Als neue Rechnung kopieren"]`)]);
    }
    const entwuerfe = wert(`SELECT group_concat(id) FROM documents WHERE document_type = 'invoice' AND customer_id = (SELECT customer_id FROM documents WHERE id = ${belegID}) AND is_locked = 0 AND split_group_id IS NULL;`).split(",");
    pruefe(entwuerfe.length === 3, "Entwürfe: " + entwuerfe.join(","));
    await seite.goto(basis + "/betriebe/invoices?pay[]=draft");
    for (const id of entwuerfe) await seite.check(`#belegliste .row-checkbox[value="${id}"]`);
    pruefe((await seite.textContent("#beleg-sammel [data-auswahl-anzahl]")) === "3 ausgewählt", "Zähler der Auswahl");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-sammel button[value=finalize_drafts]")]);
    const meldung = (await seite.textContent(".kh-flash")).replace(/\s+/g, " ");
    pruefe(meldung.includes("3 finalisiert, 0 übersprungen."), "Meldung: " + meldung);
    await seite.goto(basis + "/betriebe/invoices");
    await beideBreiten("04-rechnungen");
    for (const id of entwuerfe) await seite.check(`#belegliste .row-checkbox[value="${id}"]`);
    // the archive arrives as a download; a refusal shows its flash instead
    const laden = seite.waitForEvent("download", { timeout: 20000 }).catch(() => null);
    const meldungen = [];
    const merken = (r) => { if (r.url().endsWith("/betriebe/invoices") && r.request().method() === "GET") r.text().then((h) => meldungen.push(h)); };
    seite.on("response", merken);
    await seite.click("#beleg-sammel-zip");
    const download = await laden;
    seite.off("response", merken);
    if (!download) throw new Error("kein Archiv: " + meldungen.map((h) => (h.match(/kh-flash[^>]*>([\s\S]*?)</) || [])[1]).join(" | "));
    const zip = path.join(artefakte, "89-xrechnungen.zip");
    await download.saveAs(zip);
    const namen = execFileSync("/usr/bin/python3", ["-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", zip])
      .toString().trim().split("\n");
    pruefe(namen.length === 3 && namen.every((n) => /^xrechnung_.+_(ubl|cii)\.xml$/.test(n)), "Archiv: " + namen.join(","));
    pruefe(wert(`SELECT COUNT(*) FROM documents WHERE id IN (${entwuerfe.join(",")}) AND downloaded_at IS NOT NULL;`) === "3", "nicht als geladen markiert");
  });

  await fall("Angebote und Lieferscheine: Listen mit Schaltflächen", async () => {
    for (const [pfad, knopf, name] of [["/betriebe/offers", "#neues-angebot", "angebote"], ["/betriebe/delivery-notes", "#neuer-lieferschein", "lieferscheine"]]) {
      await seite.goto(basis + pfad);
      pruefe(await seite.isVisible(knopf), "Knopf fehlt auf " + pfad);
      await beideBreiten("06-" + name);
      await Promise.all([seite.waitForNavigation(), seite.click(knopf)]);
      pruefe(/\/\d+$/.test(seite.url()), "kein Entwurf: " + seite.url());
      pruefe((await seite.getAttribute("#beleg-zurueck", "href")) === pfad, "Zurück führt nicht zur Liste");
    }
    // the delivery note's editor takes lines without prices
    await editorBereit();
    pruefe(await seite.isVisible("text=Lieferscheindatum"), "Datum heißt nicht Lieferscheindatum");
    await seite.fill("#np-name", "Palette Ziegel");
    await seite.fill("#np-menge", "2");
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);
    pruefe(serverNamen(idAusUrl()) === "Palette Ziegel", "Lieferscheinzeile: " + serverNamen(idAusUrl()));
  });

  await fall("Sammelrechnung: Überschriften je Lieferschein im Editor und auf dem finalen Beleg", async () => {
    sql(db, `
INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked)
  SELECT 1, 'delivery_note', 'LS-SAMMEL-' || n, '2026-03-02', (SELECT id FROM customers WHERE customer_number = 'K-9101'), 'open', 1
  FROM (SELECT 1 AS n UNION SELECT 2);
INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, tax_rate, unit_code)
  SELECT d.id, z.p, z.name, 1, 10, 19, 'C62' FROM documents d JOIN (SELECT 1 AS p, 'Ziegel' AS name, 'LS-SAMMEL-1' AS nr
    UNION SELECT 1, 'Mörtel', 'LS-SAMMEL-2' UNION SELECT 2, 'Sand', 'LS-SAMMEL-2') z ON z.nr = d.document_number;`);
    await seite.goto(basis + "/betriebe/delivery-notes");
    for (const nr of ["LS-SAMMEL-1", "LS-SAMMEL-2"]) await seite.check(`#belegliste tr:has-text('${nr}') .row-checkbox`);
    await Promise.all([seite.waitForNavigation(), seite.click("[data-lieferscheine-sammeln]")]);
    pruefe(/\/betriebe\/invoices\/\d+$/.test(seite.url()), "keine Sammelrechnung: " + seite.url());
    const id = idAusUrl();
    await editorBereit();
    const koepfe = () => seite.$$eval("[data-positionen] tr[data-gruppenkopf], #beleg-positionstabelle tr[data-gruppenkopf]",
      (z) => z.map((x) => x.textContent.trim()));
    await zeileHinzu("Anfahrt", "1", "25");
    const imEditor = await koepfe();
    // the notes in the order they were taken, the line of none after them
    pruefe(imEditor.slice(0, 2).sort().join("|") === "Lieferschein LS-SAMMEL-1 · 1 Position|Lieferschein LS-SAMMEL-2 · 2 Positionen" &&
      imEditor[2] === "Weitere Positionen · 1 Position" && imEditor.length === 3, "Editor: " + imEditor.join("|"));
    sql(db, `UPDATE documents SET is_locked = 1, status = 'open', document_number = 'RE-E2E-S1' WHERE id = ${id};`);
    await seite.reload();
    const final = await koepfe();
    pruefe(final.join("|") === imEditor.join("|"), "finaler Beleg: " + final.join("|"));
    const ls2 = wert("SELECT id FROM documents WHERE document_number = 'LS-SAMMEL-2';");
    pruefe(await seite.getAttribute("#beleg-positionstabelle tr[data-gruppenkopf]:has-text('LS-SAMMEL-2') a", "href") === "/betriebe/delivery-notes/" + ls2,
      "Verweis auf den Lieferschein");
    await bild("08-sammelrechnung-final");
  });

  await fall("Abrechnungsgutschrift: Zahlungsempfänger per Suche", async () => {
    sql(db, `INSERT INTO contacts (contact_number, first_name, last_name, company) VALUES ('KT-9101', 'Petra', 'Pfeiffer', 'Pfeiffer Altmetall');`);
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/self-billing");
    await Promise.all([seite.waitForURL(/\/betriebe\/self-billing\/\d+$/), seite.click("#neue-gutschrift")]);
    const id = idAusUrl();
    await editorBereit();
    const gewaehlt = seite.waitForResponse((r) => r.url().endsWith(`/betriebe/self-billing/${id}/contact`));
    await seite.fill("#beleg-empfaenger-suche", "Pfeiffer");
    await seite.click("#beleg-empfaenger .search-results li >> text=/Pfeiffer/");
    pruefe((await (await gewaehlt).json()).ok === true, "Empfänger abgelehnt");
    pruefe(wert(`SELECT contact_id FROM documents WHERE id = ${id};`) === wert("SELECT id FROM contacts WHERE contact_number = 'KT-9101';"),
      "Empfänger nicht gespeichert");
    await seite.goto(basis + "/betriebe/self-billing");
    await Promise.all([seite.waitForNavigation(), seite.click("#hinweis-ausblenden")]);
    pruefe(!(await seite.isVisible("#hinweis-self_billing_info")), "Hinweis nicht ausgeblendet");
    await Promise.all([seite.waitForNavigation(), seite.click("#hinweis-einblenden")]);
    pruefe(await seite.isVisible("#hinweis-self_billing_info"), "Hinweis nicht wieder eingeblendet");
  });
};
