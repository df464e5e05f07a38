// The article form: net and gross price with the tax choice, the purchase
// price taken over from the last goods receipt, the storage-assignment rows
// (added, removed, renumbered, saved), and the stock booking of a tracked
// article with batch, serial numbers and a receipt file.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  // Sends a form by its button and waits until the page is replaced, also
  // when it comes back to the same address.
  const absenden = t.absendenUndWarten;

  sql(db, `INSERT INTO warehouses (code, name, is_active) VALUES ('FRM1', 'Formlager Eins', 1), ('FRM2', 'Formlager Zwei', 1);
    INSERT INTO warehouse_bins (warehouse_id, code, is_active) SELECT id, 'F-01', 1 FROM warehouses WHERE code = 'FRM1';
    INSERT INTO warehouse_bins (warehouse_id, code, is_active) SELECT id, 'G-01', 1 FROM warehouses WHERE code = 'FRM2';
    INSERT INTO warehouse_bins (warehouse_id, code, is_active) SELECT id, 'G-02', 1 FROM warehouses WHERE code = 'FRM2';`);
  const lager1 = abfrage("SELECT id FROM warehouses WHERE code = 'FRM1';");
  const lager2 = abfrage("SELECT id FROM warehouses WHERE code = 'FRM2';");
  const platzF = abfrage("SELECT id FROM warehouse_bins WHERE code = 'F-01';");
  const platzG1 = abfrage("SELECT id FROM warehouse_bins WHERE code = 'G-01';");
  const platzG2 = abfrage("SELECT id FROM warehouse_bins WHERE code = 'G-02';");
  const satz7 = abfrage("SELECT id FROM tax_rates WHERE code = 'USt7' AND betrieb_id = 0;");
  const satz19 = abfrage("SELECT id FROM tax_rates WHERE code = 'USt19' AND betrieb_id = 0;");

  await fall("Artikelformular: Netto, Brutto und Steuersatz", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/products/new");
    pruefe(await seite.inputValue("#p-tax") === satz19, "Standardsatz nicht vorgewählt");
    pruefe(await seite.inputValue("#p-taxrate") === "19,00", "verborgener Satz: " + await seite.inputValue("#p-taxrate"));
    // a zero price empties on entry and comes back when left empty
    await seite.click("#p-net");
    pruefe(await seite.inputValue("#p-net") === "", "Nullpreis nicht geleert");
    await seite.click("#p-name");
    pruefe(await seite.inputValue("#p-net") === "0,0000", "Nullpreis nicht zurückgeschrieben");
    await seite.click("#p-gross");
    pruefe(await seite.inputValue("#p-gross") === "", "Brutto-Nullpreis nicht geleert");
    await seite.click("#p-name");
    pruefe(await seite.inputValue("#p-gross") === "0,00", "Brutto-Nullpreis nicht zurückgeschrieben");

    // [tax rate, field typed into, text, expected net, expected gross]
    const faelle = [
      [satz19, "#p-net", "10", "10", "11,90"],
      [satz19, "#p-net", "1.000", "1.000", "1190,00"],
      [satz19, "#p-gross", "100", "84,0336", "100"],
      [satz7, "#p-gross", "1,00", "0,9346", "1,00"],
      [satz7, "#p-net", "20", "20", "21,40"],
      [satz7, "#p-net", "abc", "abc", "21,40"],  // no number: the other field stays
    ];
    for (const [satz, feld, text, netto, brutto] of faelle) {
      if (await seite.inputValue("#p-tax") !== satz) await seite.selectOption("#p-tax", satz);
      await seite.fill(feld, text);
      const ist = [await seite.inputValue("#p-net"), await seite.inputValue("#p-gross")];
      pruefe(ist[0] === netto && ist[1] === brutto, `${feld}=${text} bei Satz ${satz}: ${ist.join(" / ")}`);
    }
    // choosing another rate copies it into the hidden field and recomputes the gross price
    await seite.fill("#p-net", "20");
    await seite.selectOption("#p-tax", satz19);
    pruefe(await seite.inputValue("#p-taxrate") === "19,00", "Satz nicht übernommen");
    pruefe(await seite.inputValue("#p-gross") === "23,80", "Brutto nach Satzwechsel: " + await seite.inputValue("#p-gross"));
    await seite.selectOption("#p-tax", satz7);
    pruefe(await seite.inputValue("#p-taxrate") === "7,00", "Satz 7 nicht übernommen");
    pruefe(await seite.inputValue("#p-gross") === "21,40", "Brutto nach Satzwechsel: " + await seite.inputValue("#p-gross"));
    await seite.fill("#p-sku", "E2E-FORM");
    await seite.fill("#p-name", "Formularartikel");
    await bild("01-preise");
    await absenden("#artikel-form button[type=submit]");
    pruefe(seite.url() === basis + "/betriebe/products", "nach dem Anlegen: " + seite.url());
    const gespeichert = abfrage("SELECT tax_rate_id || '|' || tax_rate || '|' || price_net || '|' || price_gross FROM products WHERE sku = 'E2E-FORM';");
    pruefe(gespeichert.replace(/\.0\b/g, "") === `${satz7}|7|20|21.4`, "gespeichert: " + gespeichert);
  });

  const artikel = abfrage("SELECT id FROM products WHERE sku = 'E2E-FORM';");
  const formular = basis + "/betriebe/products/" + artikel + "/edit";

  await fall("Artikelformular: Einkaufspreis aus dem letzten Wareneingang übernehmen", async () => {
    sql(db, `INSERT INTO product_variants (product_id, sku, name_suffix, is_default, is_active) VALUES (${artikel}, 'E2E-FORM-B', 'Blau', 0, 1);
      INSERT INTO goods_receipts (product_id, variant_id, warehouse_id, supplier_name, quantity, unit_cost_net, received_date) VALUES
        (${artikel}, (SELECT id FROM product_variants WHERE sku = 'E2E-FORM-B'), ${lager1}, 'Holz Nord', 3, 4.125, '2026-03-01'),
        (${artikel}, (SELECT id FROM product_variants WHERE product_id = ${artikel} AND sku <> 'E2E-FORM-B' ORDER BY id LIMIT 1), ${lager1}, NULL, 2, 7.5, '2026-04-02');`);
    const blau = abfrage("SELECT id FROM product_variants WHERE sku = 'E2E-FORM-B';");
    await seite.goto(formular);
    pruefe((await seite.textContent("#ek-letzter")).includes("Letzter Wareneingang: 7,50 € (02.04.2026)"), "Hinweis: " + await seite.textContent("#ek-letzter"));
    await seite.fill("#p-cost", "");
    await seite.click("#ek-uebernehmen");
    pruefe(await seite.inputValue("#p-cost") === "7,5000", "erster Reiter: " + await seite.inputValue("#p-cost"));
    pruefe(seite.url() === formular, "übernehmen sendete das Formular");

    await seite.click("a[href='#tab-einkauf']");
    const hinweis = async () => (await seite.textContent("#ek-hinweis")).trim();
    pruefe(await hinweis() === "Letzter Wareneingang: 7,5000 € netto.", "Basis: " + await hinweis());
    await seite.selectOption("#ek-variante", blau);
    pruefe(await hinweis() === "Letzter Wareneingang (Holz Nord): 4,1250 € netto.", "Variante: " + await hinweis());
    await seite.click("#ek-tab-uebernehmen");
    pruefe(await seite.inputValue("#ek-preis") === "4,1250", "Reiter Einkauf: " + await seite.inputValue("#ek-preis"));
    await bild("02-einkaufspreis");
    // back to the base: the article's newest receipt again
    await seite.selectOption("#ek-variante", "0");
    pruefe(await hinweis() === "Letzter Wareneingang: 7,5000 € netto.", "zurück zur Basis: " + await hinweis());
  });

  await fall("Artikelformular: Lieferant aus den Kontakten wählen", async () => {
    sql(db, `INSERT INTO contacts (contact_number, first_name, last_name, company, city, is_active) VALUES ('K-E2E-L1', '', '', 'Sägewerk Öhringen', 'Öhringen', 1);`);
    const kontakt = abfrage("SELECT id FROM contacts WHERE contact_number = 'K-E2E-L1';");
    await seite.goto(formular);
    await seite.click("a[href='#tab-einkauf']");
    await seite.fill("#lf-suche", "Sägewerk");
    const treffer = seite.locator("#lf-suche ~ .search-results li", { hasText: "Sägewerk Öhringen" });
    await treffer.waitFor();
    await bild("03-lieferantensuche");
    await treffer.click();
    pruefe(await seite.inputValue("#lf-kontakt") === kontakt, "verborgene Kontakt-ID: " + await seite.inputValue("#lf-kontakt"));
    await seite.fill("#lf-preis", "3,75");
    await absenden("text=Lieferant hinzufügen");
    const zeile = abfrage(`SELECT supplier_contact_id || '|' || purchase_price_net FROM product_suppliers WHERE product_id = ${artikel};`);
    pruefe(zeile === kontakt + "|3.75", "Lieferant: " + zeile);
  });

  await fall("Artikelformular: Lagerzuordnungen hinzufügen, entfernen, neu nummerieren", async () => {
    await seite.goto(formular);
    await seite.click("a[href='#tab-bestand']");
    pruefe(await seite.isVisible("#lz-leer"), "Hinweis ohne Zuordnung fehlt");
    const zeilen = seite.locator("#lz-zeilen tr");
    const radios = async () => seite.$$eval("#lz-zeilen input[name=lz_standard]", (r) => r.map((x) => x.value + (x.checked ? "*" : "")).join(","));
    for (let i = 0; i < 3; i++) await seite.click("#lz-neu");
    pruefe(await zeilen.count() === 3, "drei Zeilen erwartet");
    pruefe(await radios() === "0*,1,2", "nach dem Hinzufügen: " + await radios());
    pruefe(await seite.isHidden("#lz-leer"), "Hinweis bleibt bei Zeilen");
    // the bin select offers only the bins of the chosen warehouse
    await zeilen.nth(1).locator("select[name='lz_lager[]']").selectOption(lager2);
    const angeboten = await zeilen.nth(1).locator("select[name='lz_platz[]'] option:not([disabled])").evaluateAll((o) => o.map((x) => x.textContent.trim()));
    pruefe(angeboten.join(",") === "ohne festen Platz,G-01,G-02", "Plätze: " + angeboten.join(","));
    await zeilen.nth(1).locator("select[name='lz_platz[]']").selectOption(platzG2);
    await zeilen.nth(2).locator("input[name=lz_standard]").check();
    await zeilen.nth(0).locator(".lz-entfernen").click();
    pruefe(await radios() === "0,1*", "nach dem Entfernen der ersten: " + await radios());
    await zeilen.nth(1).locator(".lz-entfernen").click();
    pruefe(await radios() === "0*", "Standard fällt auf die erste: " + await radios());
    await zeilen.nth(0).locator(".lz-entfernen").click();
    pruefe(await zeilen.count() === 0 && await seite.isVisible("#lz-leer"), "leere Tabelle ohne Hinweis");
    await seite.click("#lz-neu");
    await seite.click("#lz-neu");
    await zeilen.nth(0).locator("select[name='lz_lager[]']").selectOption(lager1);
    await zeilen.nth(0).locator("select[name='lz_platz[]']").selectOption(platzF);
    await zeilen.nth(1).locator("select[name='lz_lager[]']").selectOption(lager2);
    await zeilen.nth(1).locator("select[name='lz_platz[]']").selectOption(platzG1);
    await zeilen.nth(1).locator("input[name=lz_standard]").check();
    pruefe(await radios() === "0,1*", "vor dem Speichern: " + await radios());
    await bild("04-lagerzuordnung");
    await absenden("#artikel-form button[type=submit]");
    pruefe(seite.url() === formular, "nach dem Speichern: " + seite.url());
    pruefe(await seite.isVisible("text=Artikel gespeichert."), "nicht gespeichert");
    const gespeichert = abfrage(`SELECT group_concat(warehouse_id || ':' || bin_id || ':' || is_default, ',') FROM (SELECT * FROM product_storage_locations WHERE product_id = ${artikel} ORDER BY sort_order, id);`);
    pruefe(gespeichert === `${lager1}:${platzF}:0,${lager2}:${platzG1}:1`, "Zuordnungen: " + gespeichert);
    // shown again as stored, the default checked
    await seite.click("a[href='#tab-bestand']");
    pruefe(await radios() === "0,1*", "nach dem Laden: " + await radios());
    // an empty table saves no assignment at all
    await zeilen.nth(1).locator(".lz-entfernen").click();
    await zeilen.nth(0).locator(".lz-entfernen").click();
    await absenden("#artikel-form button[type=submit]");
    pruefe(abfrage(`SELECT count(*) FROM product_storage_locations WHERE product_id = ${artikel};`) === "0", "Zuordnungen nicht geleert");
  });

  await fall("Wareneingang mit mehreren Artikeln: Artikel aus der Suche, auf zwei Plätze verteilt", async () => {
    sql(db, `INSERT INTO products (sku, name, type, tax_rate, price_net, cost_price, track_stock, track_batches, is_active) VALUES ('E2E-MEHR', 'Mehrfachbrett', 'physical', 19, 9, 3.2, 1, 1, 1);
      INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, 'E2E-MEHR-V', 1, 1 FROM products WHERE sku = 'E2E-MEHR';
      INSERT INTO product_storage_locations (product_id, warehouse_id, bin_id, is_default) SELECT id, ${lager1}, ${platzF}, 1 FROM products WHERE sku = 'E2E-MEHR';`);
    const variante = abfrage("SELECT id FROM product_variants WHERE sku = 'E2E-MEHR-V';");
    await seite.goto(basis + "/betriebe/goods-receipts/new");
    const zeile = seite.locator("#we-zeilen .we-zeile").first();
    await zeile.locator(".search-select input:not([type=hidden])").fill("Mehrfachbrett");
    const treffer = zeile.locator(".search-results li", { hasText: "Mehrfachbrett" }).first();
    await treffer.waitFor();
    pruefe(await zeile.locator(".we-charge").isHidden(), "Charge vor der Wahl sichtbar");
    await treffer.click();
    pruefe(await zeile.locator("input[name='variant_id[]']").inputValue() === variante, "Varianten-ID");
    pruefe((await zeile.locator(".we-info").textContent()).startsWith("E2E-MEHR-V"), "Artikelnummer fehlt");
    pruefe(await zeile.locator("input[name='unit_cost[]']").inputValue() === "3,20", "EK nicht übernommen");
    pruefe(await zeile.locator(".we-charge").isVisible() && await zeile.locator(".we-serien").isHidden(), "geführte Felder");
    // the default place of the article preselects warehouse and bin
    await seite.waitForFunction(([l, p]) => {
      const z = document.querySelector("#we-zeilen .we-zeile");
      return z.querySelector("[name='warehouse_id[]']").value === l && z.querySelector("[name='bin_id[]']").value === p;
    }, [lager1, platzF]);
    await zeile.locator("input[name='quantity[]']").fill("4");
    await zeile.locator(".we-charge").fill("CH-M1");
    await zeile.locator(".we-split").click();
    await seite.waitForSelector(".kh-lagerwahl-dialog .lw-tabelle");
    await seite.selectOption(".kh-lagerwahl-dialog .lw-weitere", lager2 + ":" + platzG1);
    const felder = seite.locator(".kh-lagerwahl-dialog .lw-menge");
    await felder.nth(0).fill("3");
    await felder.nth(1).fill("1");
    await seite.click(".kh-lagerwahl-dialog .lw-ok");
    await seite.waitForSelector(".kh-lagerwahl-dialog", { state: "detached" });
    const text = (await zeile.locator(".we-aufteilung").textContent()).trim();
    pruefe(text === "Aufgeteilt: Formlager Eins · F-01: 3; Formlager Zwei · G-01: 1", "Aufteilung: " + text);
    pruefe(await zeile.locator("[name='warehouse_id[]']").isDisabled(), "Lagerort nicht gesperrt");
    await bild("08-wareneingang-mehrere");
    await absenden("#we-form button[type=submit]");
    const bestand = abfrage(`SELECT group_concat(bin_id || '=' || quantity, ',') FROM (SELECT bin_id, quantity FROM stock_bin_levels WHERE variant_id = ${variante} ORDER BY bin_id);`);
    pruefe(bestand.replace(/\.0\b/g, "") === `${platzF}=3,${platzG1}=1`, "Bestand je Platz: " + bestand);
    pruefe(abfrage(`SELECT count(*) FROM stock_batches WHERE variant_id = ${variante} AND batch_number = 'CH-M1';`) === "2", "Charge je Lager fehlt");
    await bild("09-wareneingang-gebucht");
  });

  await fall("Bestandsbuchung mit Charge, Seriennummern und Belegdatei", async () => {
    sql(db, `INSERT INTO products (sku, name, type, tax_rate, price_net, track_stock, track_batches, track_serial, is_active) VALUES ('E2E-SN', 'Messgerät', 'physical', 19, 99, 1, 1, 1, 1);
      INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, 'E2E-SN-DEF', 1, 1 FROM products WHERE sku = 'E2E-SN';`);
    const produkt = abfrage("SELECT id FROM products WHERE sku = 'E2E-SN';");
    const variante = abfrage("SELECT id FROM product_variants WHERE sku = 'E2E-SN-DEF';");
    const buchung = basis + "/stock/booking?variant=" + variante;
    const ordner = path.join(arbeit, "uploads", "betriebe", "stock");
    const dateien = () => (fs.existsSync(ordner) ? fs.readdirSync(ordner) : []);
    const png = await seite.screenshot({ clip: { x: 0, y: 0, width: 40, height: 30 } });
    const ausfuellen = async (seriennummern, beleg) => {
      await seite.goto(buchung);
      await seite.selectOption("#b-typ", "in");
      await seite.selectOption("#b-lager", lager1);
      await seite.selectOption("#b-platz", platzF);
      await seite.fill("#b-menge", "2");
      await seite.fill("#b-charge", "CH-7");
      await seite.fill("#b-serien", seriennummern);
      await seite.fill("#b-notiz", "Lieferung Nord");
      await seite.setInputFiles("#b-beleg", beleg);
    };

    // [serial numbers, receipt, expected error]: refused bookings store nothing
    const abgelehnt = [
      ["SN-1", { name: "lieferschein.png", mimeType: "image/png", buffer: png }, null],
      ["SN-1\nSN-2", { name: "beleg.png", mimeType: "image/png", buffer: Buffer.from("kein Bild") },
        "Der Beleg muss eine PDF-, JPEG- oder PNG-Datei sein."],
    ];
    for (const [serien, beleg, meldung] of abgelehnt) {
      await ausfuellen(serien, beleg);
      await Promise.all([seite.waitForNavigation(), seite.click("#buchung-form button[type=submit]")]);
      pruefe(/\/stock\/booking\?variant=\d+$/.test(seite.url()), "nach dem Buchen: " + seite.url());
      const text = (await seite.textContent("#buchung-fehler")).trim();
      pruefe(text !== "" && (meldung === null || text === meldung), "Meldung: " + text);
    }
    await bild("05-buchung-abgelehnt");
    pruefe(abfrage(`SELECT count(*) FROM stock_movements WHERE variant_id = ${variante};`) === "0", "abgelehnte Buchung gebucht");
    pruefe(dateien().length === 0, "Beleg einer abgelehnten Buchung blieb liegen: " + dateien().join(","));

    await ausfuellen("SN-1\nSN-2", { name: "Lieferschein Nord (1).png", mimeType: "image/png", buffer: png });
    await bild("06-buchung-formular");
    await Promise.all([seite.waitForURL(basis + "/betriebe/products/" + produkt + "/edit#tab-varianten"), seite.click("#buchung-form button[type=submit]")]);
    pruefe(await seite.isVisible("text=Bestandsbuchung erfasst."), "Erfolgsmeldung fehlt");
    const gebucht = abfrage(`SELECT group_concat(m.quantity || ':' || b.batch_number || ':' || m.serial_number, ',') FROM (SELECT * FROM stock_movements WHERE variant_id = ${variante} ORDER BY id) m JOIN stock_batches b ON b.id = m.batch_id;`);
    pruefe(gebucht.replace(/\.0\b/g, "") === "1:CH-7:SN-1,1:CH-7:SN-2", "Bewegungen: " + gebucht);
    pruefe(abfrage(`SELECT group_concat(serial_number || '=' || status, ',') FROM (SELECT * FROM stock_serials WHERE variant_id = ${variante} ORDER BY serial_number);`) === "SN-1=in_stock,SN-2=in_stock", "Seriennummern");
    const liste = dateien();
    pruefe(liste.length === 1 && /^\d{8}_\d{6}.*_Lieferschein_Nord_1_\.png$/.test(liste[0]), "gespeicherter Beleg: " + liste.join(","));
    // the movement links its receipt, which is served as the stored image
    await seite.click("a[href='#tab-varianten']");
    await seite.click("#variante-" + variante + " details summary");
    const link = seite.locator("#variante-" + variante + " [data-bewegungen] a", { hasText: "Beleg" }).first();
    pruefe(await link.isVisible(), "Beleglink fehlt");
    const ziel = await link.getAttribute("href");
    await bild("07-buchung-bewegungen");
    const antwort = await seite.evaluate(async (u) => {
      const r = await fetch(u);
      return { status: r.status, typ: r.headers.get("content-type"), laenge: (await r.arrayBuffer()).byteLength };
    }, ziel);
    pruefe(antwort.status === 200 && /image\/png/.test(antwort.typ) && antwort.laenge === png.length, "Beleg: " + JSON.stringify(antwort));
  });
};
