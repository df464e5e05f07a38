// The page of one statement run: a payment without a proposal is booked
// against an incoming invoice not yet booked, chosen in its collapsible
// form, and a payout against a customer's open credit note; each line is
// then booked, the invoice paid and the credit note settled to the cent.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const heute = t.tagBerlin();
  const jahr = heute.slice(0, 4);

  t.verkaeuferStammdaten();
  // A business of its own, so that the items and payments of this walk stay
  // out of the figures other walks check for the first one.
  sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
    INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key, tax_relevant) VALUES
      ('1205', 'Bank Laufseite E2E', 'asset', 'bank', 0), ('4930', 'Bürobedarf', 'expense', NULL, 1),
      ('1576', 'Abziehbare Vorsteuer 19 %', 'asset', 'input_vat', 1), ('1600', 'Verbindlichkeiten aus L+L', 'liability', NULL, 0);
    INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('Laufseite E2E GmbH', 'e2e-lauf-87', 'standard', 1);
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600'),
      main_db_input_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1576'),
      main_db_receivable_account_id = (SELECT main_db_receivable_account_id FROM betriebe WHERE id = 1),
      main_db_revenue_account_id = (SELECT main_db_revenue_account_id FROM betriebe WHERE id = 1),
      main_db_output_vat_account_id = (SELECT main_db_output_vat_account_id FROM betriebe WHERE id = 1)
      WHERE slug = 'e2e-lauf-87';
    INSERT INTO bank_accounts (name, account_holder, iban, bank_name, currency, is_active, account_type, chart_account_id)
      VALUES ('Laufkonto E2E', 'Nordwerk GmbH', 'DE12500105170648489890', 'Testbank', 'EUR', 1, 'bank',
      (SELECT id FROM chart_of_accounts WHERE account_number = '1205'));
    INSERT INTO bank_imports (bank_account_id, import_type, file_name, imported_at)
      VALUES ((SELECT id FROM bank_accounts WHERE name = 'Laufkonto E2E'), 'camt053', 'lauf-87.xml', '${heute} 08:00:00');
    INSERT INTO bank_import_transactions (import_id, transaction_date, amount, debtor_name, creditor_name, reference, status)
      VALUES ((SELECT id FROM bank_imports WHERE file_name = 'lauf-87.xml'), '${heute}', -238, 'Nordwerk GmbH',
        'Sammelkasse Ost', 'Ware Lieferung Kalenderwoche', 'new'),
      ((SELECT id FROM bank_imports WHERE file_name = 'lauf-87.xml'), '${heute}', -31.42, 'Nordwerk GmbH',
        'Sammelkasse Ost', 'Auszahlung Guthaben', 'new');
    INSERT INTO incoming_invoices (betrieb_id, vendor_name, invoice_number, invoice_date, source_format, status,
      total_net, total_tax, total_gross, main_db_expense_account_id)
    VALUES ((SELECT id FROM betriebe WHERE slug = 'e2e-lauf-87'), 'Holzhandel Laufseite GmbH', 'ER-E2E-87L', '${heute}', 'manual', 'new', 200, 38, 238,
      (SELECT id FROM chart_of_accounts WHERE account_number = '4930'));
    INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-87L', 'Gutschriftkunde Laufseite', 'company');
    INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked,
      subtotal_net, tax_total, total_gross, paid_amount)
    VALUES ((SELECT id FROM betriebe WHERE slug = 'e2e-lauf-87'), 'credit_note', 'GS-E2E-87L', '${heute}', (SELECT id FROM customers WHERE customer_number = 'K-E2E-87L'),
      'open', 1, -26.40, -5.02, -31.42, 0);`);
  const lauf = abfrage("SELECT id FROM bank_imports WHERE file_name = 'lauf-87.xml';");
  const zeilenStand = (zweck) => abfrage(`SELECT status || ' ' || COALESCE(match_type, '') FROM bank_import_transactions
    WHERE reference = '${zweck}';`);
  let gefragt = "";
  const frage = (d) => { gefragt = d.message(); d.accept(); };

  // Opens the line's form, chooses the document and sends it after the confirmation.
  const zuordnen = async (zweck, klasse, id, erwartet) => {
    await seite.goto(basis + "/finance/bank-import/" + lauf);
    const zeile = seite.locator("tr", { hasText: zweck });
    pruefe((await zeile.locator("td").nth(6).textContent()).includes("kein eindeutiger Treffer"), "Vorschlag für " + zweck);
    const wahl = zeile.locator(`details.${klasse} select[name=target_id]`);
    pruefe(await wahl.count() === 1, "kein Formular " + klasse);
    pruefe(!(await wahl.isVisible()), "Formular nicht eingeklappt");
    await zeile.locator(`details.${klasse} summary`).click();
    const text = await wahl.textContent();
    pruefe(text.includes(erwartet), klasse + " bietet nicht an: " + text);
    await wahl.selectOption(id);
    await bild("laufseite-" + klasse);
    gefragt = "";
    seite.once("dialog", frage);
    await Promise.all([seite.waitForNavigation(), zeile.locator(`details.${klasse} button`).click()]);
    pruefe(gefragt !== "", "ohne Rückfrage gebucht");
  };

  await fall("Bankimport: Importlauf bucht eine noch nicht gebuchte Eingangsrechnung", async () => {
    await anmelden("admin", ADMIN_PW);
    await zuordnen("Ware Lieferung Kalenderwoche", "ungebuchte-eingangsrechnung",
      abfrage("SELECT id FROM incoming_invoices WHERE invoice_number = 'ER-E2E-87L';"),
      "ER-E2E-87L – Holzhandel Laufseite GmbH (238,00");
    pruefe(zeilenStand("Ware Lieferung Kalenderwoche") === "booked auto_incoming_invoice_unbooked",
      "Zeile: " + zeilenStand("Ware Lieferung Kalenderwoche"));
    const er = abfrage("SELECT status || ' ' || printf('%.2f', paid_amount) FROM incoming_invoices WHERE invoice_number = 'ER-E2E-87L';");
    pruefe(er === "paid 238.00", "Eingangsrechnung: " + er);
    const zeile = seite.locator("tr", { hasText: "Ware Lieferung Kalenderwoche" });
    pruefe((await zeile.locator("td").nth(5).textContent()).trim() === "gebucht", "Status auf der Seite");
  });

  await fall("Bankimport: Importlauf zahlt eine Kundengutschrift aus", async () => {
    await zuordnen("Auszahlung Guthaben", "kundengutschrift",
      abfrage("SELECT id FROM documents WHERE document_number = 'GS-E2E-87L';"),
      "GS-E2E-87L – Gutschriftkunde Laufseite (offen 31,42");
    pruefe(zeilenStand("Auszahlung Guthaben") === "booked auto_outgoing_credit", "Zeile: " + zeilenStand("Auszahlung Guthaben"));
    const gs = abfrage("SELECT printf('%.2f', -total_gross - paid_amount) FROM documents WHERE document_number = 'GS-E2E-87L';");
    pruefe(gs === "0.00", "Gutschrift offen: " + gs);
    // The bank's ledger account moved by both payments, to the cent.
    const saldo = abfrage(`SELECT printf('%.2f', SUM(CASE WHEN debit_account_id = k.id THEN amount ELSE -amount END))
      FROM bookings b, (SELECT id FROM chart_of_accounts WHERE account_number = '1205') k
      WHERE (b.debit_account_id = k.id OR b.credit_account_id = k.id) AND COALESCE(b.is_cancelled, 0) = 0;`);
    pruefe(saldo === "-269.42", "Bank: " + saldo);
    // Settled items are no longer offered.
    pruefe(!(await seite.content()).includes("GS-E2E-87L –"), "Gutschrift weiter angeboten");
  });
};
