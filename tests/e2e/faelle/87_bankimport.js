// The bank import in the browser: a bank account with its proposed ledger
// number, a statement whose own IBAN names another account (parked, then
// imported onto the matching one); one proposal per line: an open invoice
// by its number, an overpayment with dunning fee and interest, two invoices
// paid at once, a supplier's refund of a credit note, a transfer to PayPal,
// a transfer to another own account; booking by script, a manual booking at
// 19 % with a receipt, an incoming invoice with a new supplier from a line,
// ignoring and deleting a line that a later upload then
// skips, "Zuordenbare Rechnungen buchen", an incoming invoice from an
// uploaded XRechnung, the reconciliation of the same file with the check of
// the booked lines, and books that still balance.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const heute = t.tagBerlin();
  const jahr = heute.slice(0, 4);
  const HAUS = "DE02120300000000202051";
  const TAGESGELD = "DE02500105170137075030";

  verkaeuferStammdaten();
  sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
    INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key, tax_relevant) VALUES
      ('4930', 'Bürobedarf', 'expense', NULL, 1), ('1576', 'Abziehbare Vorsteuer 19 %', 'asset', 'input_vat', 1),
      ('1360', 'Geldtransit', 'asset', 'clearing', 0), ('2700', 'Sonstige Erträge (Mahngebühren)', 'revenue', NULL, 0),
      ('2650', 'Sonstige Zinsen und ähnliche Erträge', 'revenue', NULL, 0), ('1600', 'Verbindlichkeiten aus L+L', 'liability', NULL, 0),
      ('3400', 'Wareneingang 19 % Vorsteuer', 'expense', NULL, 1);
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600'),
      main_db_expense_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '3400'),
      main_db_input_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1576') WHERE id = 1;
    INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-87', 'Bankkunde GmbH', 'company');
    INSERT INTO incoming_invoices (betrieb_id, vendor_name, invoice_number, invoice_date, source_format, status,
      total_net, total_tax, total_gross, main_db_expense_account_id)
    VALUES (1, 'Papierwerk Lieferant GmbH', 'GS-E2E-87', '${heute}', 'manual', 'new', -50, -9.5, -59.5,
      (SELECT id FROM chart_of_accounts WHERE account_number = '3400')),
      (1, 'Papierwerk Lieferant GmbH', 'GS-E2E-88', '${heute}', 'manual', 'new', -10.08, -1.92, -12,
      (SELECT id FROM chart_of_accounts WHERE account_number = '3400'));`);
  const rechnung = (nr) => sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date,
      customer_id, status, is_locked, subtotal_net, tax_total, total_gross, paid_amount)
    VALUES (1, 'invoice', '${nr}', '${heute}', (SELECT id FROM customers WHERE customer_number = 'K-E2E-87'),
      'open', 1, 100, 19, 119, 0);`);
  for (const nr of ["RE-E2E-8701", "RE-E2E-8702", "RE-E2E-8703", "RE-E2E-8704", "RE-E2E-8705"]) rechnung(nr);
  sql(db, `INSERT INTO dunnings (dunning_number, document_id, level, dunning_date, due_date, fee, interest)
    VALUES ('MA-E2E-1', (SELECT id FROM documents WHERE document_number = 'RE-E2E-8702'), 1, '${heute}', '${heute}', 5, 2.5);`);

  // The XRechnung of a line paid to a supplier.
  let xr = "";
  let xrBrutto = 0;

  const eintrag = (betrag, partei, zweck, iban = "") => {
    const ein = betrag >= 0;
    const rolle = ein ? "Dbtr" : "Cdtr";
    const x = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    return `<Ntry><Amt Ccy="EUR">${Math.abs(betrag).toFixed(2)}</Amt><CdtDbtInd>${ein ? "CRDT" : "DBIT"}</CdtDbtInd>` +
      `<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>${heute}</Dt></BookgDt><ValDt><Dt>${heute}</Dt></ValDt><NtryDtls><TxDtls>` +
      `<RltdPties><${rolle}><Nm>${x(partei)}</Nm></${rolle}>` +
      (iban ? `<${rolle}Acct><Id><IBAN>${iban}</IBAN></Id></${rolle}Acct>` : "") +
      `</RltdPties><RmtInf><Ustrd>${x(zweck)}</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>`;
  };
  const auszug = path.join(arbeit, "auszug-87.xml");
  let zeilen = [];
  const schreiben = () => fs.writeFileSync(auszug, `<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.04">` +
    `<BkToCstmrStmt><Stmt><Acct><Id><IBAN>${HAUS}</IBAN></Id></Acct>` + zeilen.join("") + `</Stmt></BkToCstmrStmt></Document>`);
  let dialogUnerwartet = "";
  const dialogWache = (d) => { if (!d.message().includes("?")) dialogUnerwartet = d.message(); d.accept(); };
  // The card of the line whose purpose or counterparty holds the text (other
  // cards name the same invoices among their options).
  const karte = (text) => seite.locator(".bankzeile").filter({
    has: seite.locator(".bankzeile-zweck, .bankzeile-partei", { hasText: text }) });
  // Sends a card's form by script and waits for the card to say so.
  const perSkript = async (k, knopf) => {
    await k.locator(knopf).first().click();
    await k.locator(".bankzeile-ergebnis .alert").first().waitFor({ timeout: 15000 });
    return (await k.locator(".bankzeile-ergebnis").textContent()).trim();
  };

  await fall("Bankimport: Bankkonten mit vorgeschlagener Sachkontonummer", async () => {
    await anmelden("admin", ADMIN_PW);
    seite.on("dialog", dialogWache);
    for (const [name, iban, nr] of [["Hausbank", HAUS, "1201"], ["Tagesgeld", TAGESGELD, "1202"]]) {
      await seite.goto(basis + "/finance/bank-accounts/new");
      pruefe(await seite.inputValue("#bk-sachkonto") === nr, "vorgeschlagen: " + await seite.inputValue("#bk-sachkonto"));
      await seite.fill("#bk-name", name);
      await seite.fill("#bk-inhaber", "Nordwerk GmbH");
      await seite.fill("#bk-iban", iban);
      await Promise.all([seite.waitForNavigation(), seite.click("#bankkonto-speichern")]);
      pruefe(seite.url().endsWith("/finance/bank-accounts"), "nach dem Speichern: " + seite.url());
    }
    pruefe((await seite.textContent("body")).includes("Kontenplan: 1201 Bankkonto Hausbank"), "Sachkonto fehlt");
    // A PayPal account beside them: bank lines to PayPal go through money in transit.
    sql(db, `INSERT INTO bank_accounts (name, account_holder, iban, bank_name, currency, is_active, account_type, chart_account_id)
      VALUES ('PayPal', 'Nordwerk GmbH', '', 'PayPal', 'EUR', 1, 'paypal', (SELECT id FROM chart_of_accounts WHERE account_number = '1360'));`);
    await bild("01-bankkonten");

    const kunde = (rolle, name, mail, strasse) => `<cac:${rolle}><cac:Party><cbc:EndpointID schemeID="EM">${mail}</cbc:EndpointID>` +
      `<cac:PostalAddress><cbc:StreetName>${strasse}</cbc:StreetName><cbc:CityName>Kassel</cbc:CityName><cbc:PostalZone>34117</cbc:PostalZone>` +
      `<cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:PostalAddress>` +
      (rolle === "AccountingSupplierParty" ? `<cac:PartyTaxScheme><cbc:CompanyID>DE123456789</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>` : "") +
      `<cac:PartyLegalEntity><cbc:RegistrationName>${name}</cbc:RegistrationName></cac:PartyLegalEntity>` +
      `<cac:Contact><cbc:Name>Buchhaltung</cbc:Name><cbc:Telephone>0561 1</cbc:Telephone><cbc:ElectronicMail>${mail}</cbc:ElectronicMail></cac:Contact></cac:Party></cac:${rolle}>`;
    const geld = (n) => `currencyID="EUR">${n}`;
    xrBrutto = 83.3;
    fs.writeFileSync(xr = path.join(arbeit, "87-lieferant.xml"), `<?xml version="1.0" encoding="UTF-8"?>` +
      `<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">` +
      `<cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0</cbc:CustomizationID>` +
      `<cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID><cbc:ID>LF-87-BANK</cbc:ID>` +
      `<cbc:IssueDate>${heute}</cbc:IssueDate><cbc:DueDate>${heute}</cbc:DueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>` +
      `<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode><cbc:BuyerReference>04011000-1234512345-06</cbc:BuyerReference>` +
      kunde("AccountingSupplierParty", "Papierwerk Lieferant GmbH", "rechnung@papierwerk.example", "Mühlweg 3") +
      kunde("AccountingCustomerParty", "Nordwerk GmbH", "rechnung@nordwerk.example", "Hafenstraße 1") +
      `<cac:PaymentMeans><cbc:PaymentMeansCode>58</cbc:PaymentMeansCode><cac:PayeeFinancialAccount><cbc:ID>DE44500105175407324931</cbc:ID></cac:PayeeFinancialAccount></cac:PaymentMeans>` +
      `<cac:TaxTotal><cbc:TaxAmount ${geld("13.30")}</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxableAmount ${geld("70.00")}</cbc:TaxableAmount>` +
      `<cbc:TaxAmount ${geld("13.30")}</cbc:TaxAmount><cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>` +
      `<cac:LegalMonetaryTotal><cbc:LineExtensionAmount ${geld("70.00")}</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount ${geld("70.00")}</cbc:TaxExclusiveAmount>` +
      `<cbc:TaxInclusiveAmount ${geld("83.30")}</cbc:TaxInclusiveAmount><cbc:PayableAmount ${geld("83.30")}</cbc:PayableAmount></cac:LegalMonetaryTotal>` +
      `<cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity unitCode="C62">1</cbc:InvoicedQuantity><cbc:LineExtensionAmount ${geld("70.00")}</cbc:LineExtensionAmount>` +
      `<cac:Item><cbc:Name>Kopierpapier</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory></cac:Item>` +
      `<cac:Price><cbc:PriceAmount ${geld("70.00")}</cbc:PriceAmount></cac:Price></cac:InvoiceLine></Invoice>`);

    zeilen = [
      eintrag(119, "Bankkunde GmbH", "Rechnung RE-E2E-8701"),
      eintrag(126.5, "Bankkunde GmbH", "RE-E2E-8702 mit Mahnkosten"),
      eintrag(238, "Bankkunde GmbH", "Sammelzahlung zwei Rechnungen"),
      // Another payer: two lines of one day, amount and payer share their
      // match key, and the reconciliation would take them for one movement.
      eintrag(119, "Bankkunde Filiale Süd", "Zahlung RE-E2E-8705"),
      eintrag(-45.5, "Stadtwerke", "Abschlag"),
      eintrag(-119, "Bürohaus Müller", "Büromaterial Kasse"),
      eintrag(-200, "PayPal Europe S.a.r.l. et Cie S.C.A", "PayPal Aufladung"),
      eintrag(-500, "Nordwerk GmbH", "Auf Tagesgeld", TAGESGELD),
      eintrag(-xrBrutto, "Lieferant XRechnung", "Rechnung Lieferant"),
      // A supplier no contact knows yet.
      eintrag(-59.5, "Druckerei Neu", "Rechnung DR-87", "DE75512108001245126199"),
      eintrag(59.5, "Papierwerk Lieferant GmbH", "Erstattung Gutschrift GS-E2E-87"),
      eintrag(10, "<img src=x onerror=alert(1)>", "<script>alert(2)</script>"),
    ];
    schreiben();
  });

  await fall("Bankimport: abweichende IBAN wird angehalten und aufs passende Konto eingelesen", async () => {
    await seite.goto(basis + "/finance/bank-import");
    await seite.selectOption("#bi-konto", { label: "Tagesgeld" });
    await seite.setInputFiles("#bi-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-einlesen")]);
    pruefe(await seite.isVisible("#bankimport-angehalten"), "kein angehaltener Import");
    await bild("02-angehalten");
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-passendes-konto")]);
    const erfolg = await seite.textContent("#bankimport-erfolg");
    pruefe(erfolg.includes(zeilen.length + " Transaktionen importiert."), "Meldung: " + erfolg);
    const konto = abfrage("SELECT ba.name FROM bank_imports bi JOIN bank_accounts ba ON ba.id = bi.bank_account_id;");
    pruefe(konto === "Hausbank", "eingelesen auf " + konto);
    // Said once: the next page's notices no longer carry it.
    await seite.goto(basis + "/finance/accounts");
    pruefe(!(await seite.textContent("#kh-flash")).includes("Transaktionen importiert"), "Importmeldung wiederholt");
  });

  await fall("Bankimport: jede Karte zeigt ihren Vorschlag, gebucht per Skript", async () => {
    await seite.goto(basis + "/finance/bank-import");
    const vorschlag = async (text) => (await karte(text).locator(".bankzeile-vorschlag").textContent()).replace(/\s+/g, " ");
    pruefe((await vorschlag("RE-E2E-8701")).includes("Rechnung RE-E2E-8701"), "kein Vorschlag für RE-E2E-8701");
    pruefe((await vorschlag("Mahnkosten")).includes("Überzahlung 7,50 €"), "Überzahlung nicht angekündigt: " + await vorschlag("Mahnkosten"));
    pruefe((await karte("Sammelzahlung").locator(".bankzeile-sammel").textContent()).includes("2 Rechnungen ergeben zusammen 238,00"),
      "keine Sammelzahlung erkannt");
    const fremd = karte("onerror");
    pruefe((await fremd.locator(".bankzeile-partei").textContent()) === "<img src=x onerror=alert(1)>", "Name nicht als Text");
    await bild("03-eingang");
    const a = await perSkript(karte("RE-E2E-8701"), ".bankzeile-bestaetigen button");
    pruefe(a.includes("verbucht"), "Antwort: " + a);
    const b = await perSkript(karte("Mahnkosten"), ".bankzeile-bestaetigen button");
    pruefe(b.includes("5,00 € Mahngebühren und 2,50 € Verzugszinsen"), "Antwort: " + b);
    pruefe(abfrage("SELECT status FROM documents WHERE document_number = 'RE-E2E-8701';") === "paid", "RE-E2E-8701 nicht bezahlt");
    pruefe(abfrage("SELECT status FROM documents WHERE document_number = 'RE-E2E-8702';") === "paid", "RE-E2E-8702 nicht bezahlt");
    pruefe(abfrage("SELECT COUNT(*) FROM bookings WHERE description LIKE 'Überzahlung Rechnung RE-E2E-8702%' AND is_vat_booking = 0;") === "2",
      "Mahnkosten nicht gebucht");

    // One line, two invoices: the ticked pair of the proposal.
    await seite.reload();
    const sammel = karte("Sammelzahlung");
    const c = await perSkript(sammel, ".sammelzahlung button");
    pruefe(c.includes("mit 2 Belegen verknüpft"), "Sammelzahlung: " + c);
    pruefe(dialogUnerwartet === "", "Skript der Gegenseite lief: " + dialogUnerwartet);

    // A supplier refunds a credit note: proposed by its number, booked by script.
    const gs = karte("GS-E2E-87");
    pruefe((await gs.locator(".bankzeile-vorschlag").textContent()).includes("Lieferantengutschrift GS-E2E-87"),
      "kein Vorschlag für die Lieferantengutschrift");
    const g = await perSkript(gs, ".bankzeile-bestaetigen button");
    pruefe(g.includes("verbucht"), "Lieferantengutschrift: " + g);
    pruefe(abfrage("SELECT status || ' ' || printf('%.2f', paid_amount) FROM incoming_invoices WHERE invoice_number = 'GS-E2E-87';") === "paid 59.50",
      "Gutschrift nicht erstattet: " + abfrage("SELECT status || ' ' || paid_amount FROM incoming_invoices WHERE invoice_number = 'GS-E2E-87';"));
  });

  await fall("Bankimport: Importlauf bietet offene Lieferantengutschriften an", async () => {
    const lauf = abfrage("SELECT MAX(id) FROM bank_imports;");
    await seite.goto(basis + "/finance/bank-import/" + lauf);
    // The line without a proposal: part of a credit note refunded by choice.
    const zeile = seite.locator("tr", { hasText: "onerror" });
    // Its collective payment takes the open invoices from the page's one
    // list when opened, once however often it is opened.
    const sammel = zeile.locator("details[data-kontoauszug-wahl='kontoauszug-offene-rechnungen']");
    await sammel.locator("summary").click();
    const rechnungen = sammel.locator("select[name='target_ids[]']");
    const offen = await rechnungen.locator("option").allTextContents();
    pruefe(offen.some((o) => o.startsWith("RE-E2E-8705 – Bankkunde GmbH (119,00")), "RE-E2E-8705 nicht angeboten: " + offen.join(" | "));
    pruefe(!offen.some((o) => o.startsWith("RE-E2E-8701 ")), "bezahlte Rechnung angeboten: " + offen.join(" | "));
    await sammel.locator("summary").click();
    await sammel.locator("summary").click();
    pruefe(await rechnungen.locator("option").count() === offen.length, "Auswahl doppelt gefüllt");
    await rechnungen.selectOption([abfrage("SELECT id FROM documents WHERE document_number = 'RE-E2E-8705';")]);
    pruefe((await rechnungen.evaluate((w) => [...w.selectedOptions].map((o) => o.textContent).join())).startsWith("RE-E2E-8705"),
      "Auswahl nicht übernommen");
    pruefe(await sammel.locator("button:has-text('Mit gewählten Rechnungen verknüpfen')").isEnabled(), "Knopf fehlt");
    await sammel.locator("summary").click();
    await zeile.locator("details.lieferantengutschrift summary").click();
    const wahl = zeile.locator("details.lieferantengutschrift select[name=target_id]");
    pruefe((await wahl.textContent()).includes("GS-E2E-88 – Papierwerk Lieferant GmbH (offen 12,00"),
      "Gutschrift nicht angeboten: " + await wahl.textContent());
    await wahl.selectOption(abfrage("SELECT id FROM incoming_invoices WHERE invoice_number = 'GS-E2E-88';"));
    await bild("04-lieferantengutschrift");
    await Promise.all([seite.waitForNavigation(), zeile.locator("details.lieferantengutschrift button").click()]);
    pruefe(abfrage("SELECT status || ' ' || printf('%.2f', paid_amount) FROM incoming_invoices WHERE invoice_number = 'GS-E2E-88';") === "checked 10.00",
      "Teilerstattung: " + abfrage("SELECT status || ' ' || paid_amount FROM incoming_invoices WHERE invoice_number = 'GS-E2E-88';"));
    pruefe(abfrage("SELECT match_type FROM bank_import_transactions WHERE reference LIKE '%alert(2)%';") === "auto_supplier_credit",
      "Zeile nicht gebucht");
    pruefe(dialogUnerwartet === "", "unerwarteter Dialog: " + dialogUnerwartet);
  });

  await fall("Bankimport: PayPal, eigenes Konto und manuelle Buchung mit Beleg", async () => {
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    await bild("04-ausgang");
    const paypal = karte("PayPal Aufladung");
    pruefe((await paypal.locator(".bankzeile-vorschlag").textContent()).includes("Geldtransit"), "kein Geldtransit-Vorschlag");
    const p = await perSkript(paypal, ".bankzeile-bestaetigen button");
    pruefe(p.includes("Umbuchung über Geldtransit gebucht"), "PayPal: " + p);
    const eigen = karte("Auf Tagesgeld");
    pruefe((await eigen.locator(".bankzeile-vorschlag").textContent()).includes("Umbuchung zwischen eigenen Konten (an Tagesgeld)"),
      "kein Umbuchungsvorschlag");
    const u = await perSkript(eigen, ".bankzeile-bestaetigen button");
    pruefe(u.includes("Umbuchung zwischen eigenen Konten wurde gebucht"), "Umbuchung: " + u);

    // By hand: 119.00 on office supplies at 19 %, with a receipt.
    const buero = karte("Büromaterial");
    await buero.locator(".bankzeile-manuell summary").click();
    const form = buero.locator("form.bi-manuell");
    await form.locator("input[name=debit_account_input]").fill("4930 Bürobedarf");
    await form.locator("input[name=debit_account_input]").dispatchEvent("change");
    await form.locator("input[name=enable_vat]").check();
    await form.locator("select[name=vat_rate]").selectOption("19");
    const beleg = path.join(arbeit, "quittung-87.pdf");
    fs.writeFileSync(beleg, "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    await form.locator("input[name='receipt[]']").setInputFiles(beleg);
    await bild("05-manuell");
    const m = await perSkript(buero, ".bankzeile-manuell-buchen");
    pruefe(m.includes("Buchung erstellt. Belege wurden übernommen."), "Manuell: " + m);
    pruefe(abfrage(`SELECT ROUND(SUM(amount), 2) FROM bookings WHERE is_vat_booking = 1 AND source_type = 'bank_import';`) === "19.0",
      "Vorsteuer: " + abfrage(`SELECT SUM(amount) FROM bookings WHERE is_vat_booking = 1 AND source_type = 'bank_import';`));
  });

  await fall("Bankimport: Steuer der manuellen Buchung aus dem Steuerschlüssel des Kontos", async () => {
    // Goods bought at 19 % input VAT, sales at 19 % output VAT: their own
    // keys decide, whichever way the money of the line goes.
    sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, tax_relevant) VALUES
        ('8400', 'Erlöse 19 % USt', 'revenue', 1);
      UPDATE chart_of_accounts SET datev_automatic = 1 WHERE account_number IN ('3400', '8400');
      UPDATE chart_of_accounts SET vat_rate = 19 WHERE account_number IN ('3400', '8400') AND vat_rate IS NULL;`);
    const vorschlag = async (tab, text, feld, konto) => {
      await seite.goto(basis + "/finance/bank-import?tab=" + tab);
      const k = karte(text);
      await k.locator(".bankzeile-manuell summary").click();
      const form = k.locator("form.bi-manuell");
      const eingabe = form.locator("input[name=" + feld + "]");
      await eingabe.fill(konto);
      await eingabe.dispatchEvent("change");
      return {
        form, eingabe,
        stand: async () => [await form.locator("input[name=enable_vat]").isChecked(),
          await form.locator("select[name=vat_rate]").inputValue(),
          await form.locator("select[name=vat_booking_mode]").inputValue()].join(" "),
      };
    };
    const ein = await vorschlag("incoming", "Filiale Süd", "credit_account_input", "3400 Wareneingang 19 % Vorsteuer");
    pruefe(await ein.stand() === "true 19 input", "Geldeingang mit 3400: " + await ein.stand());
    // An account without a key of its own takes the proposal back.
    await ein.eingabe.fill("4930 Bürobedarf");
    await ein.eingabe.dispatchEvent("change");
    pruefe((await ein.stand()).startsWith("false"), "4930 schlägt Steuer vor: " + await ein.stand());
    const aus = await vorschlag("outgoing", "Stadtwerke", "debit_account_input", "8400 Erlöse 19 % USt");
    pruefe(await aus.stand() === "true 19 output", "Geldausgang mit 8400: " + await aus.stand());
  });

  await fall("Bankimport: Eingangsrechnung aus einer hochgeladenen XRechnung", async () => {
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    const k = karte("Rechnung Lieferant");
    // The upload button opens the dialog and the file chooser in one go.
    const [waehler] = await Promise.all([seite.waitForEvent("filechooser"), k.locator(".bankzeile-eingang-hochladen").click()]);
    const form = k.locator("form.bi-eingang");
    const titel = form.getByRole("heading", { name: "Eingangsrechnung zur Zahlung" });
    pruefe(await titel.isVisible(), "Dialog ohne Titel „Eingangsrechnung zur Zahlung“");
    pruefe((await form.getAttribute("aria-labelledby")) === (await titel.getAttribute("id")), "Dialog nicht nach seinem Titel benannt");
    await waehler.setFiles(xr);
    await seite.waitForFunction(
      () => [...document.querySelectorAll("form.bi-eingang input[name=incoming_id]")].some((i) => i.value !== ""),
      null, { timeout: 20000 });
    const stand = await form.locator(".bi-eingang-stand").textContent();
    pruefe(stand.includes("XRechnung"), "nicht als XRechnung erkannt: " + stand);
    pruefe(stand.includes("erkannt: Rechnungsnummer, Daten, Referenz und Beträge stammen aus der Rechnung. Lieferant (Kontakt), Aufwandskonto und Notiz lassen sich anpassen."),
      "Hinweis der E-Rechnung: " + stand);
    pruefe(/^Eingangsrechnung #\d+ öffnen$/.test((await form.locator(".bi-eingang-oeffnen").textContent()) || ""), "kein Link auf die Eingangsrechnung");
    pruefe(await form.locator("input[name=invoice_number]").evaluate((e) => e.readOnly), "Rechnungsnummer der E-Rechnung änderbar");
    pruefe((await form.locator(".bi-eingang-positionen li").count()) > 0, "Positionen der E-Rechnung nicht gelistet");
    const vorschau = await form.locator(".bi-eingang-vorschau iframe").getAttribute("src");
    pruefe(/^\/betriebe\/incoming\/\d+\/ansicht\/beleg$/.test(vorschau || ""), "keine Vorschau neben dem Formular: " + vorschau);
    await bild("06-xrechnung");
    const e = await perSkript(k, ".bankzeile-eingang-buchen");
    pruefe(e.includes("angelegt, gebucht und mit der Zahlung verknüpft"), "Eingangsrechnung: " + e);
    pruefe(abfrage("SELECT status FROM incoming_invoices WHERE invoice_number = 'LF-87-BANK';") === "paid", "Eingangsrechnung nicht bezahlt");
  });

  await fall("Bankimport: Eingangsrechnung mit neuem Lieferanten aus einer Zeile", async () => {
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    const k = karte("Rechnung DR-87");
    // A file uploaded in the dialog and closed again without booking is gone.
    const bildDatei = path.join(arbeit, "quittung-87.png");
    fs.writeFileSync(bildDatei, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64"));
    const vorher = abfrage("SELECT COUNT(*) FROM incoming_invoices;");
    const [w2] = await Promise.all([seite.waitForEvent("filechooser"), k.locator(".bankzeile-eingang-hochladen").click()]);
    await w2.setFiles(bildDatei);
    await k.locator(".bi-eingang-vorschau img").waitFor({ timeout: 20000 });
    pruefe(abfrage("SELECT COUNT(*) FROM incoming_invoices;") === String(Number(vorher) + 1), "Bild nicht als Platzhalter angelegt");
    await k.locator(".bi-eingang-schliessen").click();
    for (let i = 0; i < 50 && abfrage("SELECT COUNT(*) FROM incoming_invoices;") !== vorher; i++) await seite.waitForTimeout(100);
    pruefe(abfrage("SELECT COUNT(*) FROM incoming_invoices;") === vorher, "Platzhalter nach dem Schließen nicht verworfen");
    pruefe((await k.locator(".bi-eingang-vorschau img").count()) === 0, "Vorschau nach dem Schließen noch da");
    await k.locator(".bankzeile-eingang-ohne").click();
    const form = k.locator("form.bi-eingang");
    pruefe(await form.locator("input[name=invoice_number]").evaluate((e) => e === document.activeElement), "ohne Datei: Rechnungsnummer nicht im Fokus");
    pruefe((await form.locator("input[name=v_company]").inputValue()) === "Druckerei Neu", "Lieferant nicht vorbelegt");
    pruefe(await form.locator("input[name=save_contact]").isChecked(), "Kontakt speichern nicht vorbelegt");
    await form.locator("input[name=invoice_number]").fill("DR-87");
    await form.locator("input[name=v_city]").fill("Hamburg");
    await form.locator("input[name=expense_account_input]").fill("4930 Bürobedarf");
    await form.locator("input[name=expense_account_input]").dispatchEvent("change");
    await form.locator("input[name=total_net]").fill("50,00");
    await form.locator("input[name=tax_19]").fill("9,50");
    // What the handler would refuse is refused in the page, and a higher gross is named as a partial payment.
    const zahlung = Number(await form.getAttribute("data-bi-zahlung"));
    const brutto = form.locator("input[name=total_gross]"), hinweis = form.locator(".bi-eingang-teilzahlung");
    const deBetrag = (v) => v.toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    pruefe(await hinweis.isHidden(), "Teilzahlung angezeigt, obwohl Brutto der Zahlung gleicht");
    await brutto.fill(deBetrag(zahlung + 10));
    pruefe((await hinweis.textContent()) === "Teilzahlung: offen bleiben 10,00 €.", "Teilzahlung: " + await hinweis.textContent());
    const anzahl = abfrage("SELECT COUNT(*) FROM incoming_invoices;");
    await brutto.fill(deBetrag(zahlung - 1));
    pruefe(await hinweis.isHidden(), "Teilzahlung bei kleinerem Brutto angezeigt");
    const kleiner = await perSkript(k, ".bankzeile-eingang-buchen");
    pruefe(kleiner.startsWith("Der Rechnungsbetrag (" + deBetrag(zahlung - 1) + " €) ist kleiner als die Zahlung"), "kleineres Brutto: " + kleiner);
    await brutto.fill(deBetrag(zahlung));
    await form.locator("input[name=v_company]").fill("");
    const ohne = await perSkript(k, ".bankzeile-eingang-buchen");
    pruefe(ohne === "Bitte den Lieferanten angeben (Kontakt, Name oder USt-IdNr.).", "ohne Lieferant: " + ohne);
    pruefe(abfrage("SELECT COUNT(*) FROM incoming_invoices;") === anzahl, "abgewiesenes Formular hat etwas angelegt");
    await form.locator("input[name=v_company]").fill("Druckerei Neu");
    // the refusal's message must not be read as the booking's answer
    await k.locator(".bankzeile-ergebnis").evaluate((el) => { el.textContent = ""; });
    const e = await perSkript(k, ".bankzeile-eingang-buchen");
    pruefe(e.includes("angelegt, gebucht und mit der Zahlung verknüpft. Lieferant als Kontakt gespeichert."), "Eingangsrechnung: " + e);
    pruefe(abfrage("SELECT city || '|' || iban FROM contacts WHERE company = 'Druckerei Neu';") === "Hamburg|DE75512108001245126199",
      "Kontakt: " + abfrage("SELECT city, iban FROM contacts WHERE company = 'Druckerei Neu';"));
    pruefe(abfrage("SELECT status FROM incoming_invoices WHERE invoice_number = 'DR-87';") === "paid", "DR-87 nicht bezahlt");
  });

  await fall("Bankimport: ignorieren, löschen, erneut einlesen, zuordenbare Rechnungen buchen", async () => {
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    const i = await perSkript(karte("Stadtwerke"), ".bankzeile-ignorieren");
    pruefe(i.includes("Transaktion ignoriert."), "Ignorieren: " + i);
    await seite.goto(basis + "/finance/bank-import?tab=ignored");
    await Promise.all([seite.waitForNavigation(), karte("Stadtwerke").locator(".bankzeile-loeschen").click()]);
    pruefe((await seite.textContent("#bankimport-erfolg")).includes("Position gelöscht."), "nicht gelöscht");
    await seite.goto(basis + "/finance/bank-import");
    await seite.selectOption("#bi-konto", { label: "Hausbank" });
    await seite.setInputFiles("#bi-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-einlesen")]);
    const text = await seite.textContent("#bankimport-erfolg");
    pruefe(text.includes("1 zuvor bewusst gelöschte Position(en) wurden automatisch übersprungen."), "Meldung: " + text);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-vorschlaege-buchen")]);
    const gebucht = await seite.textContent("#bankimport-erfolg");
    pruefe(gebucht.includes("1 Position(en) den zugehörigen Ausgangsrechnung(en) zugeordnet und gebucht."), "Zuordenbar: " + gebucht);
    pruefe(abfrage("SELECT status FROM documents WHERE document_number = 'RE-E2E-8705';") === "paid", "RE-E2E-8705 nicht bezahlt");
    await bild("07-erneut");
  });

  await fall("Bankimport: Kontenabgleich und ausgeglichene Bücher", async () => {
    await seite.goto(basis + "/finance/bank-reconcile");
    await seite.selectOption("#ab-konto", { label: "Hausbank (1201)" });
    await seite.setInputFiles("#ab-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#abgleich-start")]);
    const fehlend = await seite.textContent("#abgleich-fehlend");
    pruefe(!fehlend.includes("RE-E2E-8701") && fehlend.includes("Stadtwerke"), "Abgleich: " + fehlend);
    await bild("08-abgleich");
    // The comparison checked the account's booked lines as well; the check
    // form asks for it alone, and every line booked here is booked to the cent.
    pruefe(await seite.isVisible("#pruefung-stimmt"), "Prüfung nach dem Abgleich fehlt");
    await seite.selectOption("#pr-konto", { label: "Hausbank (1201)" });
    await Promise.all([seite.waitForNavigation(), seite.click("#pruefung-start")]);
    pruefe(seite.url().includes("pruefen=1"), "Prüfadresse: " + seite.url());
    pruefe((await seite.textContent("#pruefung-ergebnis")).includes("centgenau gebucht"),
      "Prüfung: " + (await seite.textContent("#pruefung-ergebnis")));
    // Every booking balances; the bank moved by exactly the booked lines.
    const offen = abfrage(`SELECT ROUND(COALESCE(SUM(amount), 0), 2) FROM bank_import_transactions WHERE status = 'booked';`);
    const bank = abfrage(`SELECT ROUND(COALESCE(SUM(CASE WHEN debit_account_id = c.id THEN amount ELSE -amount END), 0), 2)
      FROM bookings, chart_of_accounts c WHERE c.account_number = '1201' AND (debit_account_id = c.id OR credit_account_id = c.id)
      AND COALESCE(is_cancelled, 0) = 0;`);
    pruefe(bank === offen, "Bankkonto bewegt um " + bank + ", gebuchte Positionen " + offen);
    // A posting with one side missing or a negative amount would leave the
    // trial balance out of balance.
    const schief = abfrage(`SELECT COUNT(*) FROM bookings WHERE debit_account_id IS NULL OR credit_account_id IS NULL
      OR debit_account_id = credit_account_id OR amount < 0;`);
    pruefe(schief === "0", schief + " Buchungen ohne Gegenseite");
  });

  await fall("Bankimport: gemerkte Zuordnung anpassen", async () => {
    // A remembered assignment by IBAN; "Anpassen" opens the line's manual booking instead.
    const REGEL_IBAN = "DE89370400440532013000";
    sql(db, `INSERT INTO bank_import_rules (match_iban, direction, betrieb_id, debit_account_id, label, auto_book, hit_count, is_active)
      VALUES ('${REGEL_IBAN}', 'debit', 1, (SELECT id FROM chart_of_accounts WHERE account_number = '4930'), 'Abo E2E 87', 0, 3, 1);`);
    const datei = path.join(arbeit, "auszug-87-regel.xml");
    fs.writeFileSync(datei, `<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.04">` +
      `<BkToCstmrStmt><Stmt><Acct><Id><IBAN>${HAUS}</IBAN></Id></Acct>` + eintrag(-42, "Abodienst Regel", "Abo Regel E2E 87", REGEL_IBAN) +
      `</Stmt></BkToCstmrStmt></Document>`);
    await seite.goto(basis + "/finance/bank-import");
    await seite.selectOption("#bi-konto", { label: "Hausbank" });
    await seite.setInputFiles("#bi-datei", datei);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-einlesen")]);
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    const k = karte("Abo Regel E2E 87");
    pruefe(await k.locator(".bankzeile-regel").isVisible(), "keine gemerkte Zuordnung gezeigt");
    const manuell = k.locator("details.bankzeile-manuell");
    pruefe(!(await manuell.evaluate((d) => d.open)), "manuelle Buchung schon offen");
    await k.locator(".bankzeile-regel-anpassen").click();
    pruefe(await manuell.evaluate((d) => d.open), "„Anpassen“ öffnet die manuelle Buchung nicht");
    pruefe(await manuell.locator("input[name=description]").isVisible(), "manuelle Buchung nicht sichtbar");
    // The statement's own page names the remembered assignment in the line's proposal cell.
    const lauf = abfrage("SELECT import_id FROM bank_import_transactions WHERE reference = 'Abo Regel E2E 87';");
    await seite.goto(basis + "/finance/bank-import/" + lauf);
    const zelle = await seite.locator("#kontoauszug-zeilen tr", { hasText: "Abo Regel E2E 87" }).textContent();
    pruefe(zelle.includes("Abo E2E 87 – wiederkehrende Zahlung, 3× erkannt") && !zelle.includes("kein eindeutiger Treffer"),
      "Kontoauszug: " + zelle.replace(/\s+/g, " "));
    seite.off("dialog", dialogWache);
  });
};
