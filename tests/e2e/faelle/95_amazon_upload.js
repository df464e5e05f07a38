// The Amazon upload box of the invoice page: a credit note of an Amazon
// order shows the refund's transaction number and the upload button; sent
// without a number it waits for one, sent with one it is queued and tried.
// The connection has no access data, so the try ends in an error that the
// box then shows with the button "Erneut an Amazon übertragen".
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ");
  const box = async () => (await seite.textContent("#amazon-upload")).replace(/\s+/g, " ");

  verkaeuferStammdaten();
  const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  sql(db, `INSERT INTO customers (customer_number, company_name, type, email) VALUES
      ('K-E2E-95AZ', 'Amazon Kundschaft E2E', 'company', 'amazon@example.org');
    INSERT INTO shop_connections (betrieb_id, name, platform, base_url, is_active)
      VALUES (${betrieb}, 'Amazon E2E', 'amazon', 'https://127.0.0.1:9', 1);`);
  const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-E2E-95AZ';");
  const verbindung = abfrage("SELECT id FROM shop_connections WHERE name = 'Amazon E2E';");
  sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked, locked_at, total_gross, tax_total)
      VALUES (${betrieb}, 'invoice', 'RE-E2E-95', date('now'), ${kunde}, 'open', 1, datetime('now'), 119, 19);`);
  const rechnung = abfrage("SELECT id FROM documents WHERE document_number = 'RE-E2E-95';");
  sql(db, `INSERT INTO shop_orders (shop_connection_id, external_id, order_date, status, document_id)
      VALUES (${verbindung}, '302-E2E-95', datetime('now'), 'SHIPPED', ${rechnung});
    INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked, locked_at, total_gross, tax_total, parent_document_id)
      VALUES (${betrieb}, 'credit_note', 'GS-E2E-95', date('now'), ${kunde}, 'open', 1, datetime('now'), -119, -19, ${rechnung});`);
  const gutschrift = abfrage("SELECT id FROM documents WHERE document_number = 'GS-E2E-95';");

  await fall("Amazon: Gutschrift wartet auf die Transaktionsnummer", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(`${basis}/betriebe/invoices/${gutschrift}`);
    pruefe((await box()).includes("302-E2E-95"), "Bestellnummer fehlt: " + (await box()));
    pruefe((await seite.locator("#amazon-upload input[name=transaction_id]").count()) === 1, "Feld der Transaktionsnummer fehlt");
    await bild("01-amazon-box");
    await Promise.all([seite.waitForNavigation(), seite.click("#amazon-upload button[type=submit]")]);
    pruefe((await flash()).includes("Für die Gutschrift fehlt die Transaktionsnummer der Erstattung."), "Meldung: " + (await flash()));
    pruefe((await box()).includes("wartet auf Transaktionsnummer"), "Stand: " + (await box()));
    const n = abfrage(`SELECT status FROM shop_invoice_uploads WHERE document_id = ${gutschrift};`);
    pruefe(n === "waiting", "Zeile: " + n);
  });

  await fall("Amazon: mit Transaktionsnummer erneut versucht", async () => {
    await seite.fill("#amazon-upload input[name=transaction_id]", "TX-E2E-95");
    await Promise.all([seite.waitForNavigation(), seite.click("#amazon-upload button[type=submit]")]);
    pruefe((await flash()).includes("Übertragung an Amazon fehlgeschlagen"), "Meldung: " + (await flash()));
    const z = abfrage(`SELECT status || '|' || COALESCE(transaction_id, '') FROM shop_invoice_uploads WHERE document_id = ${gutschrift};`);
    pruefe(z === "error|TX-E2E-95", "Zeile: " + z);
    pruefe((await box()).includes("Fehler"), "Stand: " + (await box()));
    pruefe((await seite.textContent("#amazon-upload button[type=submit]")).includes("Erneut an Amazon übertragen"), "Knopf nach dem Fehler");
    pruefe((await seite.inputValue("#amazon-upload input[name=transaction_id]")) === "TX-E2E-95", "Nummer nicht vorbelegt");
    await bild("02-amazon-fehler");
  });

  await fall("Amazon: Übertragungen und Schalter in der Shop-Verbindung", async () => {
    await seite.goto(`${basis}/betriebe/shop/${verbindung}/edit`);
    const zeile = seite.locator("#sf-amazon-uploads tbody tr", { hasText: "GS-E2E-95" });
    pruefe((await zeile.count()) === 1, "Übertragung fehlt in der Tabelle");
    const text = (await zeile.textContent()).replace(/\s+/g, " ");
    pruefe(text.includes("Gutschrift") && text.includes("302-E2E-95") && text.includes("Fehler"), "Zeile: " + text);
    pruefe(!(await seite.isChecked("#sf-invoice-upload")), "Schalter ohne Start an");
    await seite.check("#sf-invoice-upload");
    await Promise.all([seite.waitForURL(/\/betriebe\/shop(\?|$)/), seite.click("#shop-speichern")]);
    pruefe(abfrage(`SELECT invoice_upload_since IS NOT NULL FROM shop_connections WHERE id = ${verbindung};`) === "1", "Upload nicht eingeschaltet");
    await seite.goto(`${basis}/betriebe/shop/${verbindung}/edit`);
    pruefe(await seite.isChecked("#sf-invoice-upload"), "Schalter nach dem Speichern aus");
    pruefe((await seite.textContent("label[for=sf-invoice-upload]")).includes("seit"), "Start nicht genannt");
    await bild("03-amazon-verbindung");
    await seite.uncheck("#sf-invoice-upload");
    await Promise.all([seite.waitForURL(/\/betriebe\/shop(\?|$)/), seite.click("#shop-speichern")]);
    pruefe(abfrage(`SELECT invoice_upload_since IS NULL FROM shop_connections WHERE id = ${verbindung};`) === "1", "Upload nicht ausgeschaltet");
    await seite.goto(`${basis}/betriebe/shop/${verbindung}/edit`);
    await Promise.all([seite.waitForURL(new RegExp(`/betriebe/invoices/${gutschrift}$`)), seite.click("#sf-amazon-uploads a:has-text('GS-E2E-95')")]);
  });
};
