// The searches of the invoice list and of the journal through the search
// form, answered from their indexes: a part of a reference, of a customer's
// full name and of a position finds its invoice, a changed position is
// found by its new text only, and the journal finds a booking by a part of
// its text.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();
  const kunde = abfrage(`INSERT INTO customers (customer_number, first_name, last_name) VALUES ('K-89S', 'Hedwig', 'Lindenhofer');
    SELECT last_insert_rowid();`);
  const beleg = abfrage(`INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, customer_id, reference)
      VALUES (1, 'invoice', 'RE-89S-1', '${jahr}-02-03', 'draft', ${kunde}, 'Baustelle Kastanienweg');
    SELECT last_insert_rowid();`);
  sql(db, `INSERT INTO document_items (document_id, position, name) VALUES (${beleg}, 1, 'Gerüstmiete Nordseite');
    INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES ('1200', 'Bank', 'asset'), ('4930', 'Bürobedarf', 'expense');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');
    INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount, fiscal_year_id, source_type)
      VALUES ('BU-89S-1', '${jahr}-02-03', 'Kaminreparatur Ostflügel', (SELECT id FROM chart_of_accounts WHERE account_number = '4930'),
        (SELECT id FROM chart_of_accounts WHERE account_number = '1200'), 89.5,
        (SELECT id FROM fiscal_years WHERE start_date <= '${jahr}-02-03' AND end_date >= '${jahr}-02-03' ORDER BY id LIMIT 1), 'manual');`);

  const belegSuche = async (text) => {
    await seite.goto(basis + "/betriebe/invoices");
    await seite.fill("#f-q", text);
    await Promise.all([seite.waitForNavigation(), seite.press("#f-q", "Enter")]);
    return (await seite.content()).includes("RE-89S-1");
  };

  await fall("Rechnungsliste: Suche nach Referenz, Kundenname und Position", async () => {
    await anmelden("admin", ADMIN_PW);
    pruefe(await belegSuche("tanienw"), "Teil der Referenz findet die Rechnung nicht");
    pruefe(await belegSuche("Hedwig Lindenh"), "Vor- und Nachname finden die Rechnung nicht");
    pruefe(await belegSuche("rüstmiete"), "Teil der Position findet die Rechnung nicht");
    await bild("01-belegsuche");
    sql(db, `UPDATE document_items SET name = 'Hebebühne' WHERE document_id = ${beleg};`);
    pruefe(!(await belegSuche("rüstmiete")), "alte Position findet die Rechnung noch");
    pruefe(await belegSuche("Hebebühne"), "neue Position findet die Rechnung nicht");
  });

  await fall("Journal: Suche nach einem Teil des Buchungstextes", async () => {
    await seite.goto(basis + "/finance?date_from=" + jahr + "-01-01&date_to=" + jahr + "-12-31");
    await seite.fill("#jf-suche", "paratur Ost");
    await Promise.all([seite.waitForNavigation(), seite.click("#journal-filter button.btn-primary")]);
    const inhalt = await seite.content();
    pruefe(inhalt.includes("BU-89S-1") && inhalt.includes("Kaminreparatur"), "Buchung nicht gefunden");
    await bild("02-journalsuche");
  });
};
