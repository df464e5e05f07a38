// The incoming-invoice view with every control of its form: a US-dollar
// invoice takes the central bank's monthly rate (kept in the database for
// a past month, so no network is asked) and is booked; a 19 %/7 % invoice
// is split by position and booked to two accounts; service dates are
// saved; § 13b chosen on its own form survives "Speichern & buchen", and a
// domestic § 13b e-invoice (category AE) is proposed and booked as such; the
// cash-discount switch, the payment method, the project link and the
// booking preview react in place; a booked invoice names the supplier's
// other open invoices of the same day, and one payment settles both; an
// invoice without a date is not booked until it has one.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const heute = new Date();
  const jahr = heute.getFullYear();
  // The 15th of last month: a month the rates are complete for.
  const vormonat = new Date(Date.UTC(heute.getUTCFullYear(), heute.getUTCMonth() - 1, 15));
  const vorDatum = vormonat.toISOString().slice(0, 10);
  const vorMonat = vorDatum.slice(0, 7);

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1600', 'Verbindlichkeiten aus Lieferungen und Leistungen', 'liability'),
      ('3400', 'Wareneingang 19 % Vorsteuer', 'expense'), ('3300', 'Wareneingang 7 % Vorsteuer', 'expense'),
      ('4930', 'Bürobedarf', 'expense'), ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'),
      ('1571', 'Abziehbare Vorsteuer 7 %', 'asset'), ('1200', 'Bank', 'asset'),
      ('1577', 'Abziehbare Vorsteuer nach § 13b UStG 19 %', 'asset'),
      ('1787', 'Umsatzsteuer nach § 13b UStG 19 %', 'liability');
    UPDATE chart_of_accounts SET report_key = 'input_vat' WHERE account_number IN ('1576', '1571', '1577');
    UPDATE chart_of_accounts SET report_key = 'vat' WHERE account_number = '1787';
    UPDATE chart_of_accounts SET report_key = 'bank' WHERE account_number = '1200';
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600'),
      main_db_input_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1576') WHERE id = 1;
    DELETE FROM betrieb_vat_accounts WHERE betrieb_id = 1 AND vat_rate IN (7, 19);
    INSERT INTO betrieb_vat_accounts (betrieb_id, vat_rate, input_account_id) VALUES
      (1, 19, (SELECT id FROM chart_of_accounts WHERE account_number = '1576')),
      (1, 7, (SELECT id FROM chart_of_accounts WHERE account_number = '1571'));
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${vorDatum.slice(0, 4)}', '${vorDatum.slice(0, 4)}-01-01', '${vorDatum.slice(0, 4)}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${vorDatum}' AND end_date >= '${vorDatum}');
    INSERT OR REPLACE INTO exchange_rates (currency, rate_date, rate) VALUES
      ('USD', '${vorMonat}-03', 1.08), ('USD', '${vorMonat}-04', 1.10);`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const rechnung = (nr, datum, netto, steuer, waehrung) => abfrage(`INSERT INTO incoming_invoices
      (betrieb_id, vendor_name, invoice_number, invoice_date, total_net, total_tax, total_gross, currency, source_format, status)
      VALUES (1, 'Lieferant ${nr}', '${nr}', '${datum}', ${netto}, ${steuer}, ${netto + steuer}, '${waehrung}', 'manual', 'new');
    SELECT last_insert_rowid();`);
  const status = async () => (await seite.textContent("#eingang-status")).trim();
  const meldungen = async () => (await seite.$$eval(".alert", (l) => l.map((e) => e.textContent.trim()))).join(" | ");
  const speichernUndBuchen = async () => {
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-speichern-buchen")]);
  };

  await fall("Eingangsrechnung in US-Dollar: EZB-Kurs abrufen und buchen", async () => {
    await anmelden("admin", ADMIN_PW);
    const id = rechnung("USD-1", vorDatum, 100, 19, "USD");
    await seite.goto(basis + "/betriebe/incoming/" + id);
    pruefe(await seite.isVisible("#eingang-kurs-fehlt"), "Hinweis auf den fehlenden Kurs fehlt");
    pruefe(await seite.isVisible("#e-kurs-abrufen"), "Knopf „EZB-Kurs abrufen“ fehlt");
    pruefe(await seite.inputValue("#e-kursdatum") === vorDatum, "Stichtag nicht mit dem Rechnungsdatum vorbelegt");
    await seite.click("#e-kurs-abrufen");
    await seite.waitForFunction(() => document.getElementById("e-kurs").value !== "");
    pruefe(await seite.inputValue("#e-kurs") === "1,090000", "Kurs: " + await seite.inputValue("#e-kurs"));
    pruefe((await seite.textContent("#e-kurs-info")).includes("aus 2 Tageskursen"), await seite.textContent("#e-kurs-info"));
    await seite.selectOption("#e-aufwand", konto("3400"));
    await bild("01-usd-kurs");
    await speichernUndBuchen();
    pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    pruefe(abfrage(`SELECT exchange_rate_source FROM incoming_invoices WHERE id = ${id};`) === "ecb_monthly_average",
      "Kursquelle nicht übernommen");
    // 119 USD at 1.09 per euro: 109.17 € owed to the supplier.
    const schuld = abfrage(`SELECT printf('%.2f', SUM(amount)) FROM bookings WHERE source_id = ${id}
      AND source_type LIKE 'incoming_invoice%' AND credit_account_id = ${konto("1600")};`);
    pruefe(schuld === "109.17", "Verbindlichkeit in Euro: " + schuld);
    pruefe(await seite.isVisible("#eingang-hauptbuchung"), "Buchungen der Rechnung fehlen");
    pruefe(await seite.isVisible("#eingang-euro-hinweis"), "Hinweis auf die Euro-Buchung fehlt");
    await bild("02-usd-gebucht");
  });

  await fall("Eingangsrechnung 19 %/7 %: nach Positionen aufteilen und auf zwei Konten buchen", async () => {
    const id = rechnung("SPLIT-1", heute.toISOString().slice(0, 10), 150, 22.5, "EUR");
    sql(db, `INSERT INTO incoming_invoice_items (incoming_invoice_id, position, description, quantity, unit_price_net,
        tax_rate, line_net, line_tax) VALUES (${id}, 1, 'Druckerpapier', 1, 100, 19, 100, 19),
        (${id}, 2, 'Fachbuch', 1, 50, 7, 50, 3.5);
      INSERT INTO incoming_invoice_taxes (incoming_invoice_id, tax_rate, net_amount, tax_amount) VALUES
        (${id}, 19, 100, 19), (${id}, 7, 50, 3.5);`);
    await seite.goto(basis + "/betriebe/incoming/" + id);
    pruefe(await seite.isVisible("#eingang-steuersaetze"), "Tabelle der Steuersätze fehlt");
    const positionen = abfrage(`SELECT id FROM incoming_invoice_items WHERE incoming_invoice_id = ${id} ORDER BY position;`).split("\n");
    await seite.check("#e-split");
    await seite.selectOption(`select[name="expense_account[${positionen[0]}]"]`, konto("4930"));
    await seite.selectOption(`select[name="expense_account[${positionen[1]}]"]`, konto("3300"));
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-split-speichern")]);
    pruefe((await meldungen()).includes("Split-Zuordnung gespeichert."), "Split: " + await meldungen());
    pruefe(await seite.isChecked("#e-split"), "Split-Schalter nach dem Speichern aus");
    pruefe(await seite.inputValue(`select[name="expense_account[${positionen[1]}]"]`) === konto("3300"),
      "Konto der Position 2 nicht übernommen");
    await bild("03-split");
    await seite.selectOption("#e-aufwand", konto("4930"));
    await speichernUndBuchen();
    pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    const aufwand = abfrage(`SELECT d.account_number || ':' || printf('%.2f', SUM(b.amount)) FROM bookings b
      JOIN chart_of_accounts d ON d.id = b.debit_account_id WHERE b.source_id = ${id}
      AND b.source_type IN ('incoming_invoice', 'incoming_invoice_expense') AND b.is_storno = 0
      GROUP BY d.account_number ORDER BY d.account_number;`);
    pruefe(aufwand === "3300:50.00\n4930:100.00", "Aufwandsbuchungen: " + aufwand);
    pruefe((await seite.textContent("#eingang-hauptbuchung")).includes("(aufgeteilt)"), "Aufteilung nicht angezeigt");
  });

  await fall("Eingangsrechnung: Leistungsdaten, Skonto, Zahlungsart, Projekt und Buchungsvorschau", async () => {
    const id = rechnung("LEIST-1", heute.toISOString().slice(0, 10), 200, 38, "EUR");
    const projekt = abfrage(`INSERT INTO erp_projects (project_number, name, betrieb_id, status)
      VALUES ('P-89', 'Umbau Lager', 1, 'active'); SELECT last_insert_rowid();`);
    sql(db, `UPDATE incoming_invoices SET project_id = ${projekt} WHERE id = ${id};`);
    await seite.goto(basis + "/betriebe/incoming/" + id);
    // The expense account the business books most: preselected, marked.
    pruefe((await seite.textContent("#e-aufwand-herkunft")).includes("Vorbelegt mit dem häufigsten Fall – bitte prüfen."),
      "Hinweis der Vorbelegung fehlt");
    pruefe((await seite.textContent("#e-vst-hinweis")).includes("Umsatzsteuer wird über 1576"),
      "Vorsteuerhinweis: " + await seite.textContent("#e-vst-hinweis"));
    // Choosing another account changes the preview before anything is saved.
    const vorher = await seite.textContent("#eingang-vorschau");
    pruefe(vorher.includes("3400"), "Vorschau ohne vorbelegtes Konto: " + vorher);
    await seite.selectOption("#e-aufwand", konto("4930"));
    await seite.waitForFunction(() => (document.getElementById("eingang-vorschau") || {}).textContent.includes("4930"));
    // An account without a rate in its name names no input-VAT account.
    await seite.waitForFunction(() => document.getElementById("e-vst-hinweis").textContent === "");
    pruefe(!(await seite.isVisible("#e-aufwand-herkunft")), "Hinweis der Vorbelegung bleibt nach eigener Wahl");
    // Cash discount: switched on shows its fields, switched off empties them.
    await seite.check("#e-skonto-an");
    pruefe(await seite.isVisible("#e-skdatum"), "Skontofelder bleiben verborgen");
    await seite.fill("#e-skpct", "3,00");
    await seite.uncheck("#e-skonto-an");
    pruefe(await seite.inputValue("#e-skpct") === "0,00", "Skonto beim Ausschalten nicht geleert");
    await seite.check("#e-skonto-an");
    await seite.fill("#e-skpct", "2,00");
    await seite.fill("#e-sktage", "10");
    // The payment method presets its money account while none is chosen.
    await seite.selectOption("#e-zahlkonto", "0");
    const weisen = await seite.$$eval("#e-zahlweise option", (l) => l.map((o) => [o.value, o.getAttribute("data-konto")]));
    const mitKonto = weisen.find((w) => w[0] !== "" && w[1] !== "0");
    if (mitKonto) {
      await seite.selectOption("#e-zahlweise", mitKonto[0]);
      pruefe(await seite.inputValue("#e-zahlkonto") === mitKonto[1], "Zahlungsart setzt ihr Geldkonto nicht");
    }
    // The project link shows the project and is removed by its link.
    pruefe((await seite.inputValue("#e-projekt")).includes("P-89"), "Projekt nicht angezeigt");
    await seite.click("#e-projekt-leeren");
    pruefe(await seite.inputValue("#e-projekt-id") === "0", "Projektzuordnung nicht geleert");
    // Service and delivery date, service period.
    await seite.fill("#e-leistung", vorDatum);
    await seite.fill("#e-lieferdatum", vorDatum);
    await seite.fill("#e-zeitraum-von", vorMonat + "-01");
    await seite.fill("#e-zeitraum-bis", vorMonat + "-28");
    await bild("04-leistungsdaten");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-speichern")]);
    pruefe((await meldungen()).includes("Eingangsrechnung gespeichert."), "Speichern: " + await meldungen());
    const gespeichert = abfrage(`SELECT service_date || '|' || delivery_date || '|' || service_period_start || '|' ||
      service_period_end || '|' || skonto_pct || '|' || skonto_days || '|' || COALESCE(project_id, 0) || '|' ||
      COALESCE(main_db_expense_account_id, 0) FROM incoming_invoices WHERE id = ${id};`);
    pruefe(gespeichert === `${vorDatum}|${vorDatum}|${vorMonat}-01|${vorMonat}-28|2|10|0|${konto("4930")}`,
      "Gespeichert: " + gespeichert);
    pruefe(await seite.inputValue("#e-leistung") === vorDatum, "Leistungsdatum nicht angezeigt");
  });

  await fall("Eingangsrechnung § 13b: Steuerschuldumkehr übersteht „Speichern & buchen“", async () => {
    const id = rechnung("RC-89", heute.toISOString().slice(0, 10), 1000, 0, "EUR");
    await seite.goto(basis + "/betriebe/incoming/" + id);
    await seite.selectOption("#eingang-umkehr select[name=reverse_charge_mode]", "reverse_charge_13b");
    await seite.fill("#eingang-umkehr input[name=reverse_charge_rate]", "19");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-umkehr button")]);
    pruefe(abfrage(`SELECT reverse_charge_mode FROM incoming_invoices WHERE id = ${id};`) === "reverse_charge_13b",
      "Modus nicht gespeichert");
    await seite.selectOption("#e-aufwand", konto("3400"));
    await speichernUndBuchen();
    pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    const paar = abfrage(`SELECT d.account_number || '>' || c.account_number || ':' || printf('%.2f', b.amount)
      FROM bookings b JOIN chart_of_accounts d ON d.id = b.debit_account_id JOIN chart_of_accounts c ON c.id = b.credit_account_id
      WHERE b.source_id = ${id} AND b.source_type = 'incoming_invoice_reverse_charge';`);
    pruefe(paar === "1577>1787:190.00", "Steuerbuchung § 13b: " + paar);
    await bild("05-rc-gebucht");
  });

  await fall("Eingangsrechnung § 13b im Inland: als E-Rechnung hochgeladen, vorgeschlagen und gebucht", async () => {
    // A German construction firm's XRechnung with category AE,
    // VATEX-EU-AE and the statutory note: no VAT of its own.
    const datum = heute.toISOString().slice(0, 10);
    const geld = ' currencyID="EUR"';
    const xml = `<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2">
<cbc:CustomizationID>urn:cen.eu:en16931:2017</cbc:CustomizationID><cbc:ID>BAU-13B-E2E</cbc:ID><cbc:IssueDate>${datum}</cbc:IssueDate>
<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode><cbc:Note>Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG)</cbc:Note>
<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode><cbc:BuyerReference>K-1</cbc:BuyerReference>
<cac:AccountingSupplierParty><cac:Party><cac:PostalAddress><cbc:CityName>Kassel</cbc:CityName><cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
<cac:PartyTaxScheme><cbc:CompanyID>DE811569869</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
<cac:PartyLegalEntity><cbc:RegistrationName>Dachbau Nord GmbH</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>
<cac:TaxTotal><cbc:TaxAmount${geld}>0.00</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxableAmount${geld}>8400.00</cbc:TaxableAmount><cbc:TaxAmount${geld}>0.00</cbc:TaxAmount>
<cac:TaxCategory><cbc:ID>AE</cbc:ID><cbc:Percent>0</cbc:Percent><cbc:TaxExemptionReasonCode>VATEX-EU-AE</cbc:TaxExemptionReasonCode><cbc:TaxExemptionReason>Steuerschuldnerschaft des Leistungsempfängers</cbc:TaxExemptionReason><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>
<cac:LegalMonetaryTotal><cbc:LineExtensionAmount${geld}>8400.00</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount${geld}>8400.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount${geld}>8400.00</cbc:TaxInclusiveAmount><cbc:PayableAmount${geld}>8400.00</cbc:PayableAmount></cac:LegalMonetaryTotal>
</Invoice>`;
    const datei = require("path").join(t.artefakte, "89-bauleistung-13b.xml");
    require("fs").writeFileSync(datei, xml);
    await seite.goto(basis + "/betriebe/incoming");
    await seite.setInputFiles("#eingang-datei", datei);
    // The short file lacks what the rules demand beyond the tax: the list
    // names its findings and leads to the invoice.
    await seite.click("#eingang-upload-form button");
    const oeffnen = seite.locator("#eingang-upload-liste a", { hasText: "Rechnung öffnen" });
    await oeffnen.waitFor();
    await Promise.all([seite.waitForURL(/\/betriebe\/incoming\/\d+$/), oeffnen.click()]);
    const id = seite.url().match(/(\d+)$/)[1];
    await bild("06-rc-inland-vorschlag");
    const grund = (await seite.textContent("#eingang-umkehr-vorschlag")).trim();
    pruefe(grund.includes("§ 13b Abs. 2 UStG") && grund.includes("8.400,00 € (Kz 84), Steuer 1.596,00 € (Kz 85)"), "Vorschlag: " + grund);
    pruefe(await seite.inputValue("#eingang-umkehr select[name=reverse_charge_mode]") === "rc13b_inland",
      "Modus: " + await seite.inputValue("#eingang-umkehr select[name=reverse_charge_mode]"));
    // The proposal taken over on its form as it stands, then booked.
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-umkehr button")]);
    pruefe(abfrage(`SELECT reverse_charge_mode FROM incoming_invoices WHERE id = ${id};`) === "rc13b_inland", "Modus nicht gespeichert");
    await seite.selectOption("#e-aufwand", konto("3400"));
    await speichernUndBuchen();
    pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    const paar = abfrage(`SELECT d.account_number || '>' || c.account_number || ':' || printf('%.2f', b.amount) || ':' || printf('%.2f', b.net_amount)
      FROM bookings b JOIN chart_of_accounts d ON d.id = b.debit_account_id JOIN chart_of_accounts c ON c.id = b.credit_account_id
      WHERE b.source_id = ${id} AND b.source_type = 'incoming_invoice_reverse_charge';`);
    pruefe(paar === "1577>1787:1596.00:8400.00", "Steuerbuchung § 13b: " + paar);
  });

  await fall("Gutschrift vor ihrer Rechnung: wartet beim Buchen, ohne Bezug gebucht", async () => {
    const tag = heute.toISOString().slice(0, 10);
    const gs = abfrage(`INSERT INTO incoming_invoices
        (betrieb_id, vendor_name, invoice_number, invoice_date, total_net, total_tax, total_gross, currency,
         source_format, status, cancels_invoice_number)
        VALUES (1, 'Gutschriftlieferant 89', 'GS-89', '${tag}', -100, -19, -119, 'EUR', 'manual', 'new', 'RE-FEHLT-89');
      SELECT last_insert_rowid();`);
    await seite.goto(basis + "/betriebe/incoming/" + gs);
    pruefe(await seite.isVisible("#eingang-bezug-wartet"), "Hinweis „Wartet auf die Rechnung“ fehlt");
    pruefe((await seite.textContent("#eingang-bezug-wartet")).includes("RE-FEHLT-89"),
      await seite.textContent("#eingang-bezug-wartet"));
    await seite.selectOption("#e-aufwand", konto("4930"));
    await speichernUndBuchen();
    pruefe((await meldungen()).includes("Die Gutschrift wartet auf die Rechnung RE-FEHLT-89"), "Meldung: " + await meldungen());
    pruefe(abfrage(`SELECT status || '|' || (SELECT COUNT(*) FROM bookings WHERE source_id = ${gs}
      AND source_type LIKE 'incoming_invoice%') FROM incoming_invoices WHERE id = ${gs};`) === "new|0",
      "gewartet: " + abfrage(`SELECT status FROM incoming_invoices WHERE id = ${gs};`));
    await seite.goto(basis + "/betriebe/incoming/" + gs);
    await bild("06a-gutschrift-wartet");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-bezug-nummer-loesen")]);
    pruefe((await meldungen()).includes("Verknüpfung entfernt."), "Bezug entfernen: " + await meldungen());
    pruefe(!(await seite.isVisible("#eingang-bezug-wartet")), "wartet noch nach dem Entfernen des Bezugs");
    await speichernUndBuchen();
    pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    const zurueck = abfrage(`SELECT d.account_number || '>' || c.account_number || ':' || printf('%.2f', b.amount)
      FROM bookings b JOIN chart_of_accounts d ON d.id = b.debit_account_id JOIN chart_of_accounts c ON c.id = b.credit_account_id
      WHERE b.source_id = ${gs} AND b.source_type LIKE 'incoming_invoice%' ORDER BY b.id;`);
    // Expense and input tax taken back against the supplier.
    pruefe(zurueck.includes(">4930:100.00") && zurueck.includes(">1576:19.00"), "Gutschrift gebucht: " + zurueck);
  });

  await fall("Eingangsrechnungen desselben Tages: Hinweis und eine Zahlung für beide", async () => {
    const tag = heute.toISOString().slice(0, 10);
    const neu = (nr, datum) => abfrage(`INSERT INTO incoming_invoices
        (betrieb_id, vendor_name, invoice_number, invoice_date, total_net, total_tax, total_gross, currency, source_format, status)
        VALUES (1, 'Sammellieferant 89', '${nr}', ${datum === null ? "NULL" : `'${datum}'`}, 10, 1.9, 11.9, 'EUR', 'manual', 'new');
      SELECT last_insert_rowid();`);
    const a = neu("TAG-1", tag), b = neu("TAG-2", tag), ohne = neu("TAG-0", null);
    // Without a date booking asks for one instead of inventing it.
    await seite.goto(basis + "/betriebe/incoming/" + ohne);
    pruefe(await seite.inputValue("input[name=invoice_date]") === "", "Rechnungsdatum vorbelegt");
    await seite.selectOption("#e-aufwand", konto("4930"));
    await speichernUndBuchen();
    pruefe((await meldungen()).includes("bitte zuerst das Rechnungsdatum eintragen"), "Meldung: " + await meldungen());
    pruefe(abfrage(`SELECT status || '|' || COALESCE(invoice_date, '-') FROM incoming_invoices WHERE id = ${ohne};`) === "new|-",
      "ohne Datum: " + abfrage(`SELECT status || '|' || COALESCE(invoice_date, '-') FROM incoming_invoices WHERE id = ${ohne};`));
    for (const id of [b, a]) {
      await seite.goto(basis + "/betriebe/incoming/" + id);
      await seite.selectOption("#e-aufwand", konto("4930"));
      await speichernUndBuchen();
      pruefe((await status()).includes("gebucht"), "Status: " + await status() + " – " + await meldungen());
    }
    pruefe(await seite.isVisible("#ez-gleicher-tag"), "Hinweis auf die Rechnung desselben Tages fehlt");
    pruefe((await seite.textContent("#ez-gleicher-tag")).includes("TAG-2"), await seite.textContent("#ez-gleicher-tag"));
    pruefe(!(await seite.textContent("#eingang-zahlung")).includes("TAG-0"), "ungebuchte Rechnung zum Ausgleich angeboten");
    await seite.check(`#ez-link-${b}`);
    await bild("06-gleicher-tag");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-zahlung button")]);
    const beide = abfrage(`SELECT group_concat(status, ',') FROM (SELECT status FROM incoming_invoices WHERE id IN (${a}, ${b}) ORDER BY id);`);
    pruefe(beide === "paid,paid", "nach der Zahlung: " + beide + " – " + await meldungen());
  });
};
