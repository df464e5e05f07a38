// The tax figures in the browser: the advance VAT return of a quarter with
// the input tax of invoices (KZ 66) and of a § 13b service (KZ 67) on rows
// of their own, its three downloads read by independent tools, a sale at
// 5,5 % in KZ 35/36 with its detail list, its filing
// and a later invoice shown against the filed figures; the EÜR drill-down
// that keeps the chosen period.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();

  // A business of its own: the walks before this one book into the others,
  // and the figures below are those of this quarter's documents alone.
  sql(db, "INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('Steuer GmbH', 'steuer-e2e', 'standard', 1);");
  const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'steuer-e2e';");
  sql(db, `INSERT INTO chart_of_accounts (account_number, name, account_type, report_key)
      SELECT 'E1200', 'Bank E2E', 'asset', 'bank' WHERE NOT EXISTS (SELECT 1 FROM chart_of_accounts WHERE account_number = 'E1200');
    INSERT INTO chart_of_accounts (account_number, name, account_type, report_key)
      SELECT 'E1576', 'Vorsteuer 19 % E2E', 'asset', 'input_vat' WHERE NOT EXISTS (SELECT 1 FROM chart_of_accounts WHERE account_number = 'E1576');
    INSERT INTO chart_of_accounts (account_number, name, account_type, report_key)
      SELECT 'E1577', 'Vorsteuer § 13b E2E', 'asset', 'input_vat' WHERE NOT EXISTS (SELECT 1 FROM chart_of_accounts WHERE account_number = 'E1577');
    INSERT INTO chart_of_accounts (account_number, name, account_type, report_key)
      SELECT 'E1787', 'Umsatzsteuer § 13b E2E', 'liability', 'vat' WHERE NOT EXISTS (SELECT 1 FROM chart_of_accounts WHERE account_number = 'E1787');
    INSERT INTO chart_of_accounts (account_number, name, account_type, report_key)
      SELECT 'E4980', 'Werkzeug E2E', 'expense', 'sonstige' WHERE NOT EXISTS (SELECT 1 FROM chart_of_accounts WHERE account_number = 'E4980');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const gj = abfrage(`SELECT id FROM fiscal_years WHERE '${jahr}-06-30' BETWEEN start_date AND end_date;`);
  const rechnung = (nr, datum, netto, satz = 19) => {
    const steuer = Math.round(netto * satz) / 100;
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, tax_scheme,
        subtotal_net, tax_total, total_gross, paid_amount, is_locked, status)
      VALUES (${betrieb}, 'invoice', '${nr}', '${datum}', 'standard', ${netto}, ${steuer}, ${netto + steuer}, 0, 1, 'sent');
      INSERT INTO document_items (document_id, position, name, quantity, tax_rate, tax_category, line_net, line_tax, line_gross)
      VALUES ((SELECT id FROM documents WHERE document_number = '${nr}'), 1, 'Leistung', 1, ${satz}, 'S', ${netto}, ${steuer}, ${netto + steuer});`);
  };
  // Input tax of an ordinary invoice (19.00), a § 13b service of an EU
  // supplier (38.00 owed and deducted), both paid in the quarter; the same
  // expense account paid once more in August. The return reads the input
  // tax from the postings, so an invoice with tax has its input-tax posting
  // as booking it writes.
  const eingang = (id, nr, datum, netto, steuer, rc, bezahlt) => {
    sql(db, `INSERT INTO incoming_invoices (id, betrieb_id, vendor_name, invoice_number, invoice_date, status, total_net,
        total_tax, total_gross, currency, reverse_charge_mode, paid_amount, payment_date, source_format)
      VALUES (${id}, ${betrieb}, 'Lieferant ${nr}', '${nr}', '${datum}', 'paid', ${netto}, ${steuer}, ${netto + steuer},
        'EUR', ${rc ? "'reverse_charge_13b'" : "NULL"}, ${netto + steuer}, '${bezahlt}', 'manual');
      INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount,
        net_amount, fiscal_year_id, source_type, source_id, betrieb_id)
      VALUES ('E2E-${nr}-A', '${datum}', 'Aufwand ${nr}', ${konto("E4980")}, ${konto("E1200")}, ${netto}, ${netto}, ${gj},
        'incoming_invoice_expense', ${id}, ${betrieb}),
        ('E2E-${nr}-Z', '${bezahlt}', 'Zahlung ${nr}', ${konto("E1200")}, ${konto("E1200")}, ${netto + steuer}, NULL, ${gj},
        'incoming_invoice_payment', ${id}, ${betrieb});`);
    if (steuer > 0)
      sql(db, `INSERT INTO incoming_invoice_taxes (incoming_invoice_id, tax_rate, net_amount, tax_amount) VALUES (${id}, 19, ${netto}, ${steuer});
        INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount,
          net_amount, vat_amount, vat_rate, fiscal_year_id, source_type, source_id, betrieb_id)
        VALUES ('E2E-${nr}-V', '${datum}', 'Vorsteuer ${nr}', ${konto("E1576")}, ${konto("E1200")}, ${steuer}, ${netto},
          ${steuer}, 19, ${gj}, 'incoming_invoice_input_vat', ${id}, ${betrieb});`);
  };
  const maxEingang = Number(abfrage("SELECT COALESCE(MAX(id), 0) FROM incoming_invoices;"));
  rechnung("E2E-UST-1", `${jahr}-04-10`, 1000);
  eingang(maxEingang + 1, "E2E-L-1", `${jahr}-04-12`, 100, 19, false, `${jahr}-05-02`);
  eingang(maxEingang + 2, "E2E-L-2", `${jahr}-05-20`, 200, 0, true, `${jahr}-06-05`);
  eingang(maxEingang + 3, "E2E-L-3", `${jahr}-07-20`, 300, 57, false, `${jahr}-08-02`);
  sql(db, `INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount,
      net_amount, vat_amount, vat_rate, fiscal_year_id, source_type, source_id, betrieb_id)
    VALUES ('E2E-L-2-RC', '${jahr}-05-20', '§ 13b E2E-L-2', ${konto("E1577")}, ${konto("E1787")}, 38, 200, 38, 19, ${gj},
      'incoming_invoice_reverse_charge', ${maxEingang + 2}, ${betrieb});`);

  const laden = async (href, name) => {
    const r = await seite.request.get(basis + href);
    pruefe(r.status() === 200, href + ": " + r.status());
    const datei = path.join(arbeit, name);
    fs.writeFileSync(datei, await r.body());
    return datei;
  };
  const quartal = `/finance/vat-return?betrieb=${betrieb}&year=${jahr}&period=quarter&quarter=2`;
  const zelle = async (sel) => ((await seite.textContent(sel)) || "").trim();

  await fall("UStVA: Vorsteuer 66, 61 und 67 getrennt, mit CSV, PDF und Prüfaufstellung", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + quartal);
    pruefe((await zelle("#ustva-kz66")) === "19,00 €", "KZ 66: " + (await zelle("#ustva-kz66")));
    pruefe((await zelle("#ustva-kz67")) === "38,00 €", "KZ 67: " + (await zelle("#ustva-kz67")));
    pruefe(!(await seite.isVisible("#ustva-kz61")), "KZ 61 ohne Erwerbe");
    pruefe((await seite.textContent("#ustva-kz83")).includes("171,00 €"), "KZ 83: " + (await seite.textContent("#ustva-kz83")));
    await bild("01-ustva");

    const csv = fs.readFileSync(await laden(await seite.getAttribute("#ustva-csv", "href"), "ustva.csv"), "utf8");
    for (const z of ["66;\"Vorsteuer aus Rechnungen anderer Unternehmer\";;19,00",
      "67;\"Vorsteuer aus Leistungen nach § 13b UStG\";;38,00", "83;\"Verbleibende USt-Vorauszahlung\";;171,00"])
      pruefe(csv.includes(z), "CSV ohne " + z + ":\n" + csv);

    const pdf = await laden(await seite.getAttribute("#ustva-pdf", "href"), "ustva.pdf");
    execFileSync("qpdf", ["--check", pdf], { stdio: "ignore" });
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"]).toString();
    pruefe(/Vorsteuer aus Eingangsrechnungen\s+19,00/.test(text), "PDF KZ 66:\n" + text);
    pruefe(/Vorsteuer aus Leistungen § 13b\s+38,00/.test(text), "PDF KZ 67:\n" + text);

    const ods = await laden(await seite.getAttribute("#ustva-ods", "href"), "ustva.ods");
    execFileSync("unzip", ["-tq", ods], { stdio: "ignore" });
    const inhalt = execFileSync("unzip", ["-p", ods, "content.xml"]).toString();
    pruefe(inhalt.includes("Vorsteuer aus Leistungen § 13b") && inhalt.includes("Vorsteuer aus Rechnungen anderer Unternehmer"),
      "ODS ohne getrennte Vorsteuerzeilen");
  });

  await fall("UStVA: ein Umsatz zu 5,5 % in KZ 35/36 mit seinen Einzelposten, nicht in KZ 86", async () => {
    rechnung("E2E-UST-55", `${jahr}-08-10`, 300, 5.5);
    const q3 = `/finance/vat-return?betrieb=${betrieb}&year=${jahr}&period=quarter&quarter=3`;
    await seite.goto(basis + q3);
    const zeile = await zelle("#ustva-kz35");
    pruefe(zeile.includes("300,00 €") && zeile.includes("16,50 €"), "KZ 35/36: " + zeile);
    const kz86 = await seite.textContent("tr:has(td:text-is('86'))");
    pruefe(kz86.includes("0,00 €") && !kz86.includes("300,00"), "KZ 86: " + kz86);
    await bild("01b-ustva-kz35");
    const csv = fs.readFileSync(await laden(await seite.getAttribute("#ustva-csv", "href"), "ustva-q3.csv"), "utf8");
    pruefe(csv.includes("35/36;\"Steuerpfl. Umsätze zu anderen Steuersätzen\";300,00;16,50"), "CSV KZ 35/36:\n" + csv);
    await Promise.all([seite.waitForNavigation(), seite.click("#ustva-kz35 a")]);
    const detail = await seite.textContent("body");
    pruefe(detail.includes("E2E-UST-55") && detail.includes("16,50"), "Einzelposten KZ 35/36:\n" + detail);
    pruefe(detail.includes("Steuerpflichtige Umsätze zu anderen Steuersätzen (KZ 35/36)"), "Titel der Einzelposten");
  });

  await fall("UStVA: gemeldet, danach eine Rechnung im Zeitraum", async () => {
    await seite.goto(basis + quartal);
    await seite.selectOption("#ustva-status", "submitted");
    await Promise.all([seite.waitForNavigation(), seite.click("#ustva-speichern button")]);
    pruefe((await seite.textContent("body")).includes("UStVA gespeichert."), "keine Bestätigung");
    await seite.goto(basis + quartal);
    pruefe(await seite.isVisible("#ustva-unveraendert"), "gemeldete Fassung fehlt");
    rechnung("E2E-UST-2", `${jahr}-06-20`, 500);
    await seite.reload();
    pruefe(await seite.isVisible("#ustva-berichtigung"), "Hinweis auf die Berichtigung fehlt");
    const zeile = await seite.textContent("#ustva-vergleich-kz83");
    pruefe(zeile.includes("171,00 €") && zeile.includes("266,00 €") && zeile.includes("95,00 €"), "KZ 83: " + zeile);
    await bild("02-ustva-gemeldet");
    await seite.selectOption("#ustva-status", "draft");
    await Promise.all([seite.waitForNavigation(), seite.click("#ustva-speichern button")]);
    pruefe((await seite.textContent("body")).includes("gemeldete Fassung bleibt im Verlauf erhalten"), "Hinweis beim Speichern");
    pruefe(abfrage(`SELECT payable FROM vat_return_history WHERE betrieb_id = ${betrieb} AND status = 'submitted';`) === "171",
      "gemeldete Zeile verändert");
    pruefe(await seite.isVisible("#ustva-berichtigung"), "Vergleich nach dem Speichern");
  });

  await fall("Buchung in den gemeldeten Zeitraum fragt nach", async () => {
    const waehle = async (feld, text) => {
      await seite.fill(feld, "");
      await seite.type(feld, text);
      await seite.keyboard.press("ArrowDown");
      await seite.keyboard.press("Enter");
    };
    await seite.goto(basis + "/finance/bookings/new");
    await seite.fill("#bf-datum", `${jahr}-05-15`);
    await seite.selectOption("#bf-betrieb", betrieb);
    await seite.fill("#bf-text", "Werkzeug nachgebucht");
    await waehle("#bf-soll", "Werkzeug E2E");
    await waehle("#bf-haben", "Bank E2E");
    if (!(await seite.isChecked("#bf-ust"))) await seite.check("#bf-ust");
    await seite.fill("#bf-brutto", "119,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    pruefe(await seite.isVisible("#buchung-gemeldet"), "keine Rückfrage: " + (await seite.textContent("body")).slice(0, 400));
    pruefe((await seite.textContent("#buchung-gemeldet")).includes(`Für Q2/${jahr} ist die Umsatzsteuer-Voranmeldung bereits`),
      "Zeitraum nicht genannt");
    await bild("03-buchung-gemeldet");
    await Promise.all([seite.waitForNavigation(), seite.click("#gemeldet-bestaetigen")]);
    pruefe(/\/finance\/bookings\/\d+$/.test(seite.url()), "nicht gebucht: " + seite.url());
  });

  await fall("EÜR: Aufgliederung einer Ausgabe im gewählten Zeitraum", async () => {
    await seite.goto(basis + `/betriebe/statistics?betrieb=${betrieb}&tab=euer&year=${jahr}&date_from=${jahr}-04-01&date_to=${jahr}-06-30`);
    const link = seite.locator("#euer-tabelle a[href*='/finance/euer/category']").first();
    pruefe((await link.count()) === 1, "kein Verweis auf die Aufgliederung");
    await Promise.all([seite.waitForNavigation(), link.click()]);
    const url = seite.url();
    pruefe(url.includes(`date_from=${jahr}-04-01`) && url.includes(`date_to=${jahr}-06-30`) && !url.includes("%26"), "Ziel: " + url);
    const text = await seite.textContent("body");
    pruefe(text.includes(`Zeitraum 01.04.${jahr} – 30.06.${jahr}`), "Zeitraum fehlt");
    pruefe(text.includes("E2E-L-1") && text.includes("E2E-L-2") && !text.includes("E2E-L-3"), "Belege des Zeitraums");
    await bild("04-euer-aufgliederung");
  });

  await fall("UStVA am 1. Januar: der Zeitraumwechsel füllt den fälligen Monat und das fällige Quartal", async () => {
    // A context of its own with the browser's clock on New Year's Day; the
    // signed-in session comes along, the other walks keep the real time.
    const kontext = await seite.context().browser().newContext({ locale: "de-DE" });
    try {
      await kontext.addCookies(await seite.context().cookies());
      await kontext.clock.setFixedTime(new Date(`${jahr + 1}-01-01T12:00:00Z`));
      const neu = await kontext.newPage();
      await neu.goto(basis + `/finance/vat-return?betrieb=${betrieb}&year=${jahr}&period=year`);
      pruefe(await neu.isDisabled("#ustva-month"), "Monat nicht gesperrt");
      await neu.selectOption("#ustva-period", "quarter");
      pruefe((await neu.inputValue("#ustva-quarter")) === "4", "Quartal: " + (await neu.inputValue("#ustva-quarter")));
      await neu.selectOption("#ustva-period", "month");
      pruefe((await neu.inputValue("#ustva-month")) === "12", "Monat: " + (await neu.inputValue("#ustva-month")));
      pruefe(await neu.isDisabled("#ustva-quarter"), "Quartal nicht gesperrt");
      await Promise.all([neu.waitForNavigation(), neu.click("#ustva-berechnen")]);
      pruefe((await neu.textContent("body")).includes(`Dezember ${jahr}`), "nicht Dezember berechnet");
    } finally {
      await kontext.close();
    }
  });
};
