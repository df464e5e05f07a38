// A final invoice smaller than its down payment in the browser: the down
// payment of 1.190,00 finalised and paid on its page, deducted in the final
// invoice of 690,20, which then owes the customer 499,80; its refund form
// refuses more than is due and records the refund, after which nothing is
// open and nothing is due back.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, abfrage, verkaeuferStammdaten, tagBerlin } = t;
  const heute = tagBerlin(0);
  const jahr = heute.slice(0, 4);
  const text = async (sel) => (await seite.textContent(sel)).replace(/\u00a0/g, " ").replace(/\s+/g, " ").trim();
  const meldungen = async () => (await seite.locator(".alert").allTextContents()).join(" | ").replace(/\u00a0/g, " ");
  const finalisieren = async () => {
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    pruefe(await seite.isVisible("#beleg-sperrhinweis"), "nicht finalisiert: " + (await meldungen()));
  };

  await fall("Schlussrechnung kleiner als die Anzahlung: Erstattung erfassen", async () => {
    verkaeuferStammdaten();
    sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
        WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
      INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key) VALUES
        ('1718', 'Erhaltene, versteuerte Anzahlungen 19 % USt', 'liability', 'down_payments');
      INSERT INTO customers (customer_number, company_name, type, is_active, email) VALUES
        ('K-E2E-83E', 'Bauherr Erstattung', 'company', 1, 'bau@erstattung.example');
      INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city)
        SELECT id, 'both', 1, 'Bauherr Erstattung', 'Dachweg', '5', '34117', 'Kassel' FROM customers WHERE customer_number = 'K-E2E-83E';
      INSERT INTO documents (betrieb_id, document_type, document_number, document_date, due_date, customer_id, status,
          is_locked, invoice_kind, subtotal_net, tax_total, total_gross)
        SELECT 1, 'invoice', 'ENTWURF-E2E-83A', '${heute}', '${heute}', id, 'draft', 0, 'down_payment', 1000, 190, 1190
        FROM customers WHERE customer_number = 'K-E2E-83E';
      INSERT INTO documents (betrieb_id, document_type, document_number, document_date, due_date, customer_id, status,
          is_locked, invoice_kind, subtotal_net, tax_total, total_gross)
        SELECT 1, 'invoice', 'ENTWURF-E2E-83S', '${heute}', '${heute}', id, 'draft', 0, 'standard', 580, 110.2, 690.2
        FROM customers WHERE customer_number = 'K-E2E-83E';
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate,
          line_net, line_tax, line_gross)
        SELECT id, 1, 'Anzahlung Dachausbau', 1, 1000, 1190, 19, 1000, 190, 1190 FROM documents WHERE document_number = 'ENTWURF-E2E-83A';
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate,
          line_net, line_tax, line_gross)
        SELECT id, 1, 'Zeit und Material', 1, 580, 690.2, 19, 580, 110.2, 690.2 FROM documents WHERE document_number = 'ENTWURF-E2E-83S';`);
    const anzahlung = abfrage("SELECT id FROM documents WHERE document_number = 'ENTWURF-E2E-83A';");
    const schluss = abfrage("SELECT id FROM documents WHERE document_number = 'ENTWURF-E2E-83S';");
    await anmelden("admin", ADMIN_PW);

    // The down payment: finalised and paid in full on its page.
    await seite.goto(basis + `/betriebe/invoices/${anzahlung}`);
    await finalisieren();
    await seite.fill("#beleg-zahlung-form [name=amount]", "1.190,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    pruefe((await meldungen()).includes("Zahlung über 1.190,00 EUR erfasst"), "Anzahlung: " + (await meldungen()));

    // The final invoice deducts it and asks less than was paid.
    await seite.goto(basis + `/betriebe/invoices/${schluss}`);
    await seite.check(`#anz-${anzahlung}`);
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-anzahlungen button:has-text('Anzahlungen abziehen')")]);
    await finalisieren();
    await bild("01-erstattung-faellig");
    pruefe((await text("#beleg-zahlungen h2")).includes("Erstattung von 499,80 € an den Kunden fällig"),
      "Zahlungsbereich: " + (await text("#beleg-zahlungen h2")));
    pruefe((await text("#summe-offen")) === "499,80 €", "Noch zu erstatten: " + (await text("#summe-offen")));
    pruefe((await text("#beleg-erstattung-grund")).includes("499,80 € sind an den Kunden zu erstatten"),
      "Erstattungsgrund: " + (await text("#beleg-erstattung-grund")));
    pruefe(await seite.isVisible("#beleg-erstattung-sepa"), "SEPA-Erstattung fehlt");
    pruefe(!(await seite.isVisible("#beleg-zahlung-form")), "Zahlungsformular bei fälliger Erstattung");
    pruefe((await seite.inputValue("#erstattung-betrag")) === "499,80", "Vorschlag: " + (await seite.inputValue("#erstattung-betrag")));

    // More than is due is refused and changes nothing.
    const stand = () => abfrage(`SELECT (SELECT COUNT(*) FROM payments) || '/' || (SELECT COUNT(*) FROM bookings) || '/' ||
      ROUND(paid_amount, 2) FROM documents WHERE id = ${schluss};`);
    const vorher = stand();
    await seite.fill("#erstattung-betrag", "500,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-erstattung-form button[type=submit]")]);
    pruefe((await meldungen()).includes("übersteigt den zu erstattenden Betrag von 499,80 €"), "zu viel: " + (await meldungen()));
    pruefe(stand() === vorher, "verweigerte Erstattung hat geschrieben: " + vorher + " → " + stand());

    // Enter in the amount field moves on; the button records the refund.
    await seite.fill("#erstattung-betrag", "499,80");
    await seite.press("#erstattung-betrag", "Enter");
    pruefe(seite.url().endsWith(`/betriebe/invoices/${schluss}`) && stand() === vorher, "Enter hat gebucht");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-erstattung-form button[type=submit]")]);
    await bild("02-erstattet");
    pruefe((await meldungen()).includes("Erstattung über 499,80 EUR erfasst"), "Erstattung: " + (await meldungen()));
    pruefe((await text("#beleg-zahlungen h2")).includes("vollständig bezahlt"), "nach der Erstattung: " + (await text("#beleg-zahlungen h2")));
    pruefe((await text("#summe-offen")) === "0,00 €", "offen nach der Erstattung: " + (await text("#summe-offen")));
    pruefe(!(await seite.isVisible("#beleg-erstattung")), "Erstattungsbox nach der Erstattung");
    pruefe((await text("#beleg-zahlungen table")).includes("499,80 €"), "Erstattungszeile: " + (await text("#beleg-zahlungen table")));
    const konten = abfrage(`SELECT d.account_number || '/' || c.account_number || '/' || b.amount FROM bookings b
      JOIN chart_of_accounts d ON d.id = b.debit_account_id JOIN chart_of_accounts c ON c.id = b.credit_account_id
      WHERE b.source_type = 'invoice_payment' AND b.source_id = (SELECT MAX(id) FROM payments WHERE document_id = ${schluss});`);
    pruefe(konten === "1400/1200/499.8", "Buchung der Erstattung: " + konten);
    pruefe(abfrage(`SELECT status FROM documents WHERE id = ${schluss};`) === "paid", "Status der Schlussrechnung");
  });

  // A paid invoice credited in part owes that part back: the invoice's
  // refund box says why, the credit note's offers the refund by hand, and
  // once recorded both pages say nothing more is to be refunded.
  await fall("Gutschrift nach der Zahlung: Erstattung auf der Gutschrift erfassen", async () => {
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, due_date, customer_id, status,
          is_locked, invoice_kind, subtotal_net, tax_total, total_gross)
        SELECT 1, 'invoice', 'ENTWURF-E2E-83G', '${heute}', '${heute}', id, 'draft', 0, 'standard', 1000, 190, 1190
        FROM customers WHERE customer_number = 'K-E2E-83E';
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate,
          line_net, line_tax, line_gross)
        SELECT id, 1, 'Einbauschrank', 1, 1000, 1190, 19, 1000, 190, 1190 FROM documents WHERE document_number = 'ENTWURF-E2E-83G';`);
    const rechnung = abfrage("SELECT id FROM documents WHERE document_number = 'ENTWURF-E2E-83G';");
    await seite.goto(basis + `/betriebe/invoices/${rechnung}`);
    await finalisieren();
    await seite.fill("#beleg-zahlung-form [name=amount]", "1.190,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    await seite.goto(basis + `/betriebe/invoices/${rechnung}/credit`);
    await seite.fill("#gs-betrag", "119,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#gutschrift-form button[type=submit]")]);
    const gutschrift = abfrage(`SELECT id FROM documents WHERE document_type = 'credit_note' AND parent_document_id = ${rechnung};`);
    await seite.goto(basis + `/betriebe/invoices/${rechnung}`);
    pruefe((await text("#beleg-erstattung-grund")).includes("119,00 € sind an den Kunden zu erstatten"),
      "Erstattungsgrund der Rechnung: " + (await text("#beleg-erstattung-grund")));
    await seite.goto(basis + `/betriebe/invoices/${gutschrift}`);
    await bild("03-gutschrift-erstattung");
    pruefe((await text("#summe-offen")) === "119,00 €", "Gutschrift noch zu erstatten: " + (await text("#summe-offen")));
    pruefe((await seite.inputValue("#erstattung-betrag")) === "119,00", "Vorschlag: " + (await seite.inputValue("#erstattung-betrag")));
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-erstattung-form button[type=submit]")]);
    pruefe((await meldungen()).includes("Erstattung über 119,00 EUR erfasst"), "Erstattung: " + (await meldungen()));
    pruefe((await text("#summe-offen")) === "0,00 €", "Gutschrift danach: " + (await text("#summe-offen")));
    pruefe(!(await seite.isVisible("#beleg-erstattung-form")), "Erstattung noch angeboten");
    await seite.goto(basis + `/betriebe/invoices/${rechnung}`);
    pruefe(!(await seite.isVisible("#beleg-erstattung")), "Erstattungsbox der Rechnung nach der Erstattung");
  });
};
