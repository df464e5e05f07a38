// The document page: a new invoice draft for a customer whose name and line
// texts carry markup; the page shows them as text and no markup from data
// reaches the document.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const boese = '<img src=x onerror="window.__xss=1">';

  await fall("Belegseite: feindlicher Text in Kunde und Positionen bleibt Text", async () => {
    sql(db, `INSERT INTO customers (customer_number, type, company_name, is_active) VALUES ('K-XSS', 'company', '${boese.replace(/'/g, "''")} GmbH', 1);`);
    await anmelden("admin", ADMIN_PW);
    // A new draft opens its page; the customer and a line come by SQL so
    // that the case does not depend on the editor.
    await seite.goto(basis + "/betriebe/invoices/new?betrieb=1");
    const url = seite.url();
    const m = url.match(/\/betriebe\/invoices\/(\d+)$/);
    pruefe(!!m, "keine Belegseite: " + url);
    const beleg = m[1];
    sql(db, `UPDATE documents SET customer_id = (SELECT id FROM customers WHERE customer_number = 'K-XSS') WHERE id = ${beleg};
      INSERT INTO document_items (document_id, position, name, description, quantity, unit_price_net, tax_rate, line_net, line_tax, line_gross)
        VALUES (${beleg}, 1, 'Brett ${boese.replace(/'/g, "''")}', 'Text ${boese.replace(/'/g, "''")}', 2, 10, 19, 20, 3.8, 23.8);`);
    await seite.goto(basis + "/betriebe/invoices/" + beleg);
    await seite.waitForTimeout(400);
    await bild("01-belegseite");
    pruefe((await seite.textContent("#beleg-ueberschrift")).includes("Rechnungsentwurf"), "Überschrift");
    pruefe((await seite.textContent(".beleg-pos-name")) === "Brett " + boese, "Positionsname nicht als Text");
    pruefe((await seite.inputValue("#beleg-kunde-suche")).includes(boese), "Kundenname nicht als Text");
    const eingeschleust = await seite.evaluate(() => document.querySelectorAll('img[src="x"]').length);
    pruefe(eingeschleust === 0, "Markup aus Daten im Dokument: " + eingeschleust);
    pruefe(await seite.evaluate(() => !window.__xss), "ein eingeschleustes Skript lief");
  });
};
