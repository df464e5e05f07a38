// Articles and stock: the EAN preview of the article form (check digits and
// barcodes read back by zbarimg), the place picker splitting a goods receipt
// of the tab "Einkauf" over two places, and the withdrawal of a
// delivery-note line chosen in the picker and stored by its endpoint.
"use strict";

const { execFileSync } = require("child_process");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, artefakte } = t;
  const { abfrage } = t;

  sql(db, `INSERT INTO products (sku, name, type, tax_rate, price_net, track_stock, is_active) VALUES ('E2E-LAGER', 'Lagerbrett', 'physical', 19, 10, 1, 1);
    INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, 'E2E-LAGER-DEF', 1, 1 FROM products WHERE sku = 'E2E-LAGER';
    INSERT INTO warehouses (code, name, is_active) VALUES ('E2E', 'Hauptlager E2E', 1);
    INSERT INTO warehouse_bins (warehouse_id, code, is_active) SELECT id, 'A-01', 1 FROM warehouses WHERE code = 'E2E';
    INSERT INTO warehouse_bins (warehouse_id, code, is_active) SELECT id, 'B-02', 1 FROM warehouses WHERE code = 'E2E';`);
  const artikel = abfrage("SELECT id FROM products WHERE sku = 'E2E-LAGER';");
  const variante = abfrage("SELECT id FROM product_variants WHERE sku = 'E2E-LAGER-DEF';");
  const lager = abfrage("SELECT id FROM warehouses WHERE code = 'E2E';");
  const platzA = abfrage("SELECT id FROM warehouse_bins WHERE code = 'A-01';");
  const platzB = abfrage("SELECT id FROM warehouse_bins WHERE code = 'B-02';");
  const formular = basis + "/betriebe/products/" + artikel + "/edit";

  await fall("Artikel: EAN-Vorschau mit Prüfziffer und lesbarem Strichcode", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(formular);
    await seite.waitForFunction(() => window.KhEanBarcode);
    const faelle = [
      ["400638133393", 1], ["9638507", 4], ["0", 0], ["12345678901", 2],
    ];
    for (const [ziffern, soll] of faelle) {
      // GS1: weights 3, 1, 3 … from the right, check digit = (10 − sum mod 10) mod 10
      let summe = 0;
      [...ziffern].reverse().forEach((z, i) => { summe += Number(z) * (i % 2 === 0 ? 3 : 1); });
      pruefe((10 - (summe % 10)) % 10 === soll, "Tabelle falsch für " + ziffern);
      const ist = await seite.evaluate((z) => window.KhEanBarcode.checkDigit(z), ziffern);
      pruefe(ist === soll, "Prüfziffer von " + ziffern + ": " + ist);
    }
    const lesen = [
      ["4006381333931", { ok: true, code: "4006381333931", type: "EAN-13", completed: false }],
      ["96385074", { ok: true, code: "96385074", type: "EAN-8", completed: false }],
      ["4006381333932", { ok: false, error: "Prüfziffer stimmt nicht – richtig wäre 1." }],
      ["400638133393", { ok: true, code: "4006381333931", type: "EAN-13", completed: true }],
      ["963-8507", { ok: true, code: "96385074", type: "EAN-8", completed: true }],
      ["40063A133393", { ok: false, error: "Die EAN darf nur Ziffern enthalten." }],
      ["12345", { ok: false, error: "EAN-13 braucht 13, EAN-8 braucht 8 Ziffern (aktuell 5)." }],
      [" ", { ok: false, empty: true }],
    ];
    for (const [eingabe, soll] of lesen) {
      const ist = await seite.evaluate((e) => window.KhEanBarcode.parse(e), eingabe);
      for (const k of Object.keys(soll)) pruefe(ist[k] === soll[k], eingabe + ": " + k + " = " + ist[k]);
    }
    const modul = await seite.evaluate(() => [window.KhEanBarcode.modules("4006381333931").length, window.KhEanBarcode.modules("96385074").length]);
    pruefe(modul[0] === 95 && modul[1] === 67, "Modulzahl " + modul);

    for (const [eingabe, code, typ, hinweis] of [
      ["4006381333931", "4006381333931", "EAN-13", ""],
      ["400638133393", "4006381333931", "EAN-13", "EAN-13 – Prüfziffer ergänzt: 4006381333931"],
      ["96385074", "96385074", "EAN-8", ""],
      ["9638507", "96385074", "EAN-8", "EAN-8 – Prüfziffer ergänzt: 96385074"],
    ]) {
      await seite.fill("#p-ean", eingabe);
      await seite.waitForSelector("#ean-barcode svg");
      const unter = (await seite.textContent("#ean-barcode .ean-typ")).trim();
      pruefe(unter === (hinweis || typ), "Unterschrift: " + unter);
      // drawn large enough for the reader, then decoded from the screenshot
      await seite.evaluate(() => { document.querySelector("#ean-barcode svg").style.maxWidth = "600px"; });
      const datei = path.join(artefakte, "75_artikel_lager-ean-" + eingabe + ".png");
      await seite.locator("#ean-barcode svg").screenshot({ path: datei });
      const gelesen = execFileSync("zbarimg", ["-q", datei]).toString().trim();
      pruefe(gelesen === typ + ":" + code, "zbarimg las " + gelesen);
    }
    await seite.fill("#p-ean", "4006381333932");
    await seite.waitForSelector("#ean-barcode .ean-hinweis");
    pruefe((await seite.textContent("#ean-barcode")).includes("Prüfziffer stimmt nicht – richtig wäre 1."), "Hinweis fehlt");
    await bild("01-ean-fehler");
    await seite.fill("#p-ean", "");
    pruefe((await seite.innerHTML("#ean-barcode")) === "", "leeres Feld zeichnet");
  });

  await fall("Lagerwahl: Wareneingang im Reiter Einkauf auf zwei Plätze verteilt", async () => {
    await seite.goto(formular + "#tab-einkauf");
    await seite.click("a[href='#tab-einkauf']");
    await seite.selectOption("#we-lager", lager);
    await seite.selectOption("#we-platz", platzA);
    await seite.fill("#we-menge", "5");
    await seite.fill("#we-ek", "2,50");
    await seite.click("#we-aufteilen");
    await seite.waitForSelector(".kh-lagerwahl-dialog .lw-tabelle");
    // no stock yet: the chosen place is pre-selected with the whole quantity
    const erste = (await seite.textContent(".kh-lagerwahl-dialog .lw-zeile")).replace(/\s+/g, " ");
    pruefe(erste.includes("Hauptlager E2E · A-01"), "Vorauswahl: " + erste);
    pruefe(await seite.locator(".kh-lagerwahl-dialog .lw-menge").first().inputValue() === "5", "Menge nicht vorbelegt");
    await seite.selectOption(".kh-lagerwahl-dialog .lw-weitere", lager + ":" + platzB);
    const felder = seite.locator(".kh-lagerwahl-dialog .lw-menge");
    pruefe(await felder.count() === 2, "zweite Stelle fehlt");
    await felder.nth(0).fill("3");
    await felder.nth(1).fill("1");
    pruefe(await seite.isVisible(".kh-lagerwahl-dialog >> text=Die Summe muss der Menge der Position entsprechen."), "Summe nicht geprüft");
    pruefe(await seite.isDisabled(".kh-lagerwahl-dialog .lw-ok"), "Übernehmen trotz falscher Summe");
    await felder.nth(1).fill("2");
    await bild("02-lagerwahl-einlagerung");
    await seite.click(".kh-lagerwahl-dialog .lw-ok");
    await seite.waitForSelector(".kh-lagerwahl-dialog", { state: "detached" });
    const text = (await seite.textContent("#we-aufteilung")).trim();
    pruefe(text === "Aufgeteilt: Hauptlager E2E · A-01: 3; Hauptlager E2E · B-02: 2", "Aufteilung: " + text);
    pruefe(await seite.isDisabled("#we-lager"), "Lagerort nicht gesperrt");
    await Promise.all([seite.waitForNavigation(), seite.click("#we-buchen")]);
    await seite.click("a[href='#tab-einkauf']");
    const zeile = (await seite.textContent("#wareneingaenge tbody tr")).replace(/\s+/g, " ");
    pruefe(zeile.includes("Hauptlager E2E · A-01: 3; Hauptlager E2E · B-02: 2"), "Eingelagert: " + zeile);
    await bild("03-eingelagert");
    const bestand = abfrage(`SELECT group_concat(bin_id || '=' || quantity, ',') FROM (SELECT bin_id, quantity FROM stock_bin_levels WHERE variant_id = ${variante} ORDER BY bin_id);`);
    pruefe(bestand === `${platzA}=3,${platzB}=2` || bestand === `${platzA}=3.0,${platzB}=2.0`, "Bestand je Platz: " + bestand);
  });

  await fall("Lagerwahl: Entnahme einer Lieferscheinposition", async () => {
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status) VALUES (1, 'delivery_note', 'LS-E2E-1', '2026-03-01', 'draft');
      INSERT INTO document_items (document_id, position, name, quantity, variant_id) SELECT id, 1, 'Lagerbrett', 4, ${variante} FROM documents WHERE document_number = 'LS-E2E-1';`);
    const beleg = abfrage("SELECT id FROM documents WHERE document_number = 'LS-E2E-1';");
    const position = abfrage(`SELECT id FROM document_items WHERE document_id = ${beleg};`);
    await seite.goto(formular);
    await seite.evaluate((v) => {
      window.__wahl = undefined;
      window.KHLager.waehlen(Number(v), 4, "entnahme", "Lagerentnahme", [], true).then((r) => { window.__wahl = r; });
    }, variante);
    await seite.waitForSelector(".kh-lagerwahl-dialog .lw-tabelle");
    // neither place holds 4: the first row takes it all and is marked
    pruefe(await seite.isVisible(".kh-lagerwahl-dialog >> text=mehr als vorhanden"), "Überentnahme nicht markiert");
    const felder = seite.locator(".kh-lagerwahl-dialog .lw-menge");
    await felder.nth(0).fill("");
    await seite.locator(".kh-lagerwahl-dialog .lw-bestand").nth(0).click();  // fills what is missing, at most the stock
    pruefe(await felder.nth(0).inputValue() === "3", "Klick auf den Bestand: " + await felder.nth(0).inputValue());
    await seite.locator(".kh-lagerwahl-dialog .lw-bestand").nth(1).click();
    pruefe(await felder.nth(1).inputValue() === "1", "Rest: " + await felder.nth(1).inputValue());
    await bild("04-lagerwahl-entnahme");
    await seite.click(".kh-lagerwahl-dialog .lw-ok");
    await seite.waitForFunction(() => window.__wahl !== undefined);
    const antwort = await seite.evaluate(async ([b, p]) => {
      const stellen = window.__wahl.map((w) => ({ lager: w.lager, platz: w.platz, menge: w.menge }));
      const body = new URLSearchParams({ csrf_token: document.querySelector("input[name=csrf_token]").value, stellen: JSON.stringify(stellen) });
      const r = await fetch("/betriebe/invoices/" + b + "/items/" + p + "/lager", { method: "POST", body, headers: { "X-Requested-With": "XMLHttpRequest" } });
      return { status: r.status, json: await r.json() };
    }, [beleg, position]);
    pruefe(antwort.status === 200 && antwort.json.ok === true, JSON.stringify(antwort));
    pruefe(antwort.json.item.lager_text === "Hauptlager E2E · A-01: 3 Stück; Hauptlager E2E · B-02: 1 Stück", "Text: " + antwort.json.item.lager_text);
    const zeilen = abfrage(`SELECT group_concat(bin_id || '=' || quantity, ',') FROM (SELECT bin_id, quantity FROM document_item_stock WHERE document_item_id = ${position} ORDER BY id);`);
    pruefe(zeilen.replace(/\.0\b/g, "") === `${platzA}=3,${platzB}=1`, "gespeichert: " + zeilen);
    // the automatic choice stores no fixed place
    await seite.evaluate((v) => {
      window.__wahl = undefined;
      window.KHLager.waehlen(Number(v), 4, "entnahme", "Lagerentnahme", [], true).then((r) => { window.__wahl = r; });
    }, variante);
    await seite.click(".kh-lagerwahl-dialog .lw-auto");
    pruefe(await seite.evaluate(() => Array.isArray(window.__wahl) && window.__wahl.length === 0), "Automatisch wählen");
  });
};
