// The export page: every card downloads its list as a spreadsheet; every
// importable card takes its own export back in, shows the preview and is
// cancelled or confirmed; a preview of only failed rows cannot be confirmed.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  sql(db, `INSERT INTO product_categories (name, sort) VALUES ('E2E Werkzeug', 1), ('E2E Zangen', 2);
    INSERT INTO contacts (contact_number, company, first_name, last_name) VALUES ('KT-E2E', 'E2E Lieferant GmbH', 'Eva', 'Ernst');
    INSERT INTO warehouses (code, name, is_active) VALUES ('E2EIMP', 'E2E Importlager', 1);
    INSERT INTO products (sku, name, price_net, price_gross, track_stock) VALUES ('E2E-1', 'E2E Artikel', 10, 11.9, 1);
    INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, 'E2E-1-DEF', 1, 1 FROM products WHERE sku = 'E2E-1';
    INSERT INTO stock_levels (variant_id, warehouse_id, quantity, reserved)
      SELECT v.id, w.id, 4, 0 FROM product_variants v, warehouses w WHERE v.sku = 'E2E-1-DEF' AND w.code = 'E2EIMP';`);
  const karten = ["bookings", "invoices", "incoming", "customers", "products", "product_categories", "stock",
    "subscription_products", "subscriptions", "assets", "projects", "accounts", "contacts"];
  const importierbar = ["customers", "products", "product_categories", "stock", "subscription_products", "subscriptions", "contacts"];
  const dateien = {};

  await fall("Exporte: jede Karte lädt ihre Liste als ODS", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/exports");
    for (const typ of karten) {
      const karte = seite.locator(`#export-${typ}`);
      pruefe(await karte.count() === 1, "Karte fehlt: " + typ);
      const [download] = await Promise.all([seite.waitForEvent("download"), karte.locator(".kh-export-form button[type=submit]").click()]);
      const ziel = path.join(arbeit, `export-${typ}.ods`);
      await download.saveAs(ziel);
      const kopf = fs.readFileSync(ziel).subarray(0, 2).toString();
      pruefe(kopf === "PK", "keine ODS-Datei: " + typ);
      pruefe(download.suggestedFilename().startsWith(`export_${typ}_`), "Dateiname: " + download.suggestedFilename());
      dateien[typ] = ziel;
    }
    await bild("01-karten");
  });

  await fall("Import: jede eigene Liste wieder einlesen, Vorschau ansehen und abbrechen", async () => {
    for (const typ of importierbar) {
      await seite.goto(basis + "/exports");
      const form = seite.locator(`#export-${typ} .kh-import-form`);
      pruefe(await form.count() === 1, "kein Upload: " + typ);
      await form.locator("input[name=import_file]").setInputFiles(dateien[typ]);
      await Promise.all([seite.waitForNavigation(), form.locator("button[type=submit]").click()]);
      if (seite.url().includes("/exports/import/")) {
        pruefe((await seite.textContent("h1")).startsWith("Import-Vorschau: "), "Überschrift der Vorschau: " + typ);
        await Promise.all([seite.waitForNavigation(), seite.click("#import-abbrechen button")]);
        pruefe((await seite.textContent("#kh-flash")).includes("Import abgebrochen. Es wurden keine Daten übernommen."), "Abbruch: " + typ);
      } else {
        // a list without rows is refused with its message
        pruefe((await seite.textContent("#kh-flash")).includes("keine Datenzeilen"), "Meldung für " + typ + ": " + await seite.textContent("#kh-flash"));
      }
    }
  });

  await fall("Import: Kategorien bestätigen, Schema-Auswahl und nur fehlerhafte Zeilen", async () => {
    sql(db, "DELETE FROM product_categories WHERE name = 'E2E Zangen';");
    await seite.goto(basis + "/exports");
    // The schema choice sets the accepted endings and clears the chosen file.
    const form = seite.locator("#export-product_categories .kh-import-form");
    await form.locator("input[name=import_file]").setInputFiles(dateien.product_categories);
    await form.locator("select[name=profile]").selectOption("faktura_xp");
    pruefe(await form.locator("input[name=import_file]").getAttribute("accept") === ".csv", "Endung für Faktura XP");
    pruefe(await form.locator("input[name=import_file]").evaluate((e) => e.files.length) === 0, "Datei nicht geleert");
    await form.locator("select[name=profile]").selectOption("native");
    await form.locator("input[name=import_file]").setInputFiles(dateien.product_categories);
    await Promise.all([seite.waitForNavigation(), form.locator("button[type=submit]").click()]);
    pruefe(seite.url().includes("/exports/import/"), "keine Vorschau: " + seite.url());
    pruefe((await seite.textContent("#import-zeilen")).includes("E2E Zangen"), "Zeile der Vorschau");
    await bild("02-vorschau");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#import-bestaetigen button")]);
    pruefe((await seite.textContent("#kh-flash")).includes("Artikel-Kategorien-Import abgeschlossen: "), "Meldung: " + await seite.textContent("#kh-flash"));
    pruefe(abfrage("SELECT count(*) FROM product_categories WHERE name = 'E2E Zangen';") === "1", "Kategorie nicht angelegt");

    // The stock export after every variant got another number: every row
    // fails (the other walks' stock is in the export too). The numbers come
    // back once the preview is seen.
    sql(db, "UPDATE product_variants SET sku = sku || '~alt';");
    await seite.goto(basis + "/exports");
    const lager = seite.locator("#export-stock .kh-import-form");
    await lager.locator("input[name=import_file]").setInputFiles(dateien.stock);
    await Promise.all([seite.waitForNavigation(), lager.locator("button[type=submit]").click()]);
    pruefe(await seite.locator("#import-bestaetigen button").isDisabled(), "Bestätigen nicht gesperrt");
    pruefe((await seite.textContent("#import-alle-fehler")).includes("Alle Zeilen fehlerhaft – Import nicht möglich."), "Hinweis fehlt");
    await bild("03-alle-fehler");
    sql(db, "UPDATE product_variants SET sku = substr(sku, 1, length(sku) - 4) WHERE sku LIKE '%~alt';");
    // The cards page offers the waiting preview with its own cancel.
    await seite.goto(basis + "/exports");
    const offen = seite.locator("#export-stock .kh-import-offen");
    pruefe((await offen.textContent()).includes("Vorschau ansehen & bestätigen"), "kein Vorschau-Verweis");
    await Promise.all([seite.waitForNavigation(), offen.locator("button[type=submit]").click()]);
    pruefe(await seite.locator("#export-stock .kh-import-form").count() === 1, "Upload nach dem Abbruch");
  });
};
