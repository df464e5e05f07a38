// Rentals in the browser: the invoice draft's billing box offers the
// customer's issued contract with its open amount and bills it into the
// draft once; the customer page's rental tab lists the contract and the
// pieces the customer has out.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  // Days before the server's today: its business day in Berlin, not the
  // runner's UTC date (between midnight in Berlin and in UTC they differ).
  const vor = (n) => t.tagBerlin(-n);
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ");

  verkaeuferStammdaten();
  const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  sql(db, `INSERT INTO customers (customer_number, company_name, type, email) VALUES
      ('K-E2E-94', 'Miet Kundschaft Bau KG', 'company', 'bau@example.org');
    INSERT INTO rental_articles (betrieb_id, article_number, name, tracking, quantity_total)
      VALUES (${betrieb}, 'MIET-E2E-1', 'Bauzaun E2E', 'quantity', 50);`);
  const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-E2E-94';");
  const artikel = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-1';");
  sql(db, `INSERT INTO rental_contracts (betrieb_id, rental_number, customer_id, status, start_date)
      VALUES (${betrieb}, 'M-E2E-94', ${kunde}, 'active', '${vor(2)}');`);
  const vertrag = abfrage("SELECT id FROM rental_contracts WHERE rental_number = 'M-E2E-94';");
  sql(db, `INSERT INTO rental_lines (contract_id, article_id, quantity, tariff_name, period_unit, price_net, start_date, sort_order)
      VALUES (${vertrag}, ${artikel}, 4, 'Tag', 'day', 2.5, '${vor(2)}', 1);
    INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked)
      VALUES (${betrieb}, 'invoice', 'ENTWURF-E2E-94', '${vor(0)}', ${kunde}, 'draft', 0);`);
  const doc = abfrage("SELECT id FROM documents WHERE document_number = 'ENTWURF-E2E-94';");

  await fall("Mieten: Abrechnungsbox der Rechnung", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(`${basis}/betriebe/invoices/${doc}`);
    pruefe(await seite.isChecked(`#miete-${vertrag}`), "Mietvorgang nicht angeboten");
    pruefe((await seite.textContent("#mieten-abrechnen")).includes("30,00 €"), "Betrag: " + (await seite.textContent("#mieten-abrechnen")));
    await bild("01-rechnung-mietbox");
    await Promise.all([seite.waitForNavigation(), seite.click("#mieten-abrechnen")]);
    pruefe((await flash()).includes("Übernommen: M-E2E-94."), "Box: " + (await flash()));
    const n = abfrage(`SELECT COUNT(*) FROM rental_settlements WHERE contract_id = ${vertrag} AND document_id = ${doc};`);
    pruefe(n === "1", "Abrechnungszeilen: " + n);
    pruefe((await seite.locator(`#miete-${vertrag}`).count()) === 0, "bereits abgerechneter Vorgang noch angeboten");
  });

  await fall("Mieten: Reiter des Kunden", async () => {
    await seite.goto(`${basis}/betriebe/customers/${kunde}/edit?tab=rentals`);
    pruefe((await seite.textContent("#kunden-mieten")).includes("M-E2E-94"), "Vorgang fehlt in der Liste");
    pruefe((await seite.textContent("#kunden-unterwegs")).includes("Bauzaun E2E"), "Artikel fehlt beim Kunden");
    await bild("02-kunde-mieten");
  });
};
