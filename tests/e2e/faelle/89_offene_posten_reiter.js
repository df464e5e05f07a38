// The open items page walked through its tabs: a supplier invoice booked
// against the supplier's payable (its expense split over two accounts, with
// input tax) is listed once with its gross amount, is found by the search,
// stands in the PDF, and a settlement from the bank closes it. Receivables
// and open bank items are their own tabs.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();
  const heute = new Date().toISOString().slice(0, 10);

  // 1200 is marked as the bank: the settlement offers money accounts only.
  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1600', 'Verbindlichkeiten aus Lieferungen und Leistungen', 'liability'), ('4930', 'Bürobedarf', 'expense'),
      ('4980', 'Betriebsbedarf', 'expense'), ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'), ('1200', 'Bank', 'asset');
    UPDATE chart_of_accounts SET report_key = 'bank' WHERE account_number = '1200';
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
    INSERT INTO incoming_invoices (betrieb_id, vendor_name, invoice_number, invoice_date, total_net, total_tax,
      total_gross, source_format, status, open_amount) VALUES (1, 'Papierhaus Reiter', 'ER-OP-8950', '${heute}', 500,
      95, 595, 'manual', 'booked', 595);`);
  const rechnung = abfrage("SELECT id FROM incoming_invoices WHERE invoice_number = 'ER-OP-8950';");
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const jahrID = abfrage(`SELECT id FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}';`);
  // The postings as the booking of an incoming invoice against the payable writes them, with the open amount
  // the booking keeps on the invoice (above).
  const posten = [["4930", 300, "incoming_invoice_expense", 0], ["4980", 200, "incoming_invoice_expense", 0],
    ["1576", 95, "incoming_invoice_input_vat", 1]];
  posten.forEach(([nr, betrag, art, vst], i) => sql(db, `INSERT INTO bookings (booking_number, booking_date,
      description, debit_account_id, credit_account_id, amount, net_amount, vat_amount, reference, source_type,
      source_id, is_vat_booking, fiscal_year_id, betrieb_id) VALUES ('EI-OP-8950-0${i + 1}', '${heute}',
      'Eingangsrechnung ER-OP-8950 – Papierhaus Reiter', ${konto(nr)}, ${konto("1600")}, ${betrag},
      ${vst ? 0 : betrag}, ${vst ? betrag : 0}, 'ER-OP-8950', '${art}', ${rechnung}, ${vst}, ${jahrID}, 1);`));
  // The posting the tab lists the invoice by, kept beside its open amount as the booking keeps it: its first
  // expense posting on the payable and that posting's day.
  sql(db, `UPDATE incoming_invoices SET payable_booking_id = (SELECT MIN(id) FROM bookings
      WHERE booking_number LIKE 'EI-OP-8950-%' AND source_type = 'incoming_invoice_expense'), payable_date = '${heute}'
      WHERE id = ${rechnung};`);

  await fall("Offene Posten: Reiter, Suche, PDF und Ausgleich einer Kreditorenrechnung", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/finance/open-items");
    await seite.click("#op-reiter a[href='/finance/open-items?tab=liabilities']");
    await seite.waitForURL(/tab=liabilities/);
    const zeilen = seite.locator("#op-verbindlichkeiten .op-zeile", { hasText: "ER-OP-8950" });
    pruefe(await zeilen.count() === 1, "Verbindlichkeit " + (await zeilen.count()) + "-mal gelistet");
    pruefe((await zeilen.first().textContent()).includes("595,00"), "Betrag: " + await zeilen.first().textContent());
    await bild("01-verbindlichkeiten");

    // the search narrows to the invoice, a miss shows the empty row
    await seite.fill("#op-q", "Papierhaus");
    await Promise.all([seite.waitForNavigation(), seite.click("#op-filter button")]);
    pruefe(await seite.locator("#op-verbindlichkeiten .op-zeile").count() === 1, "Suche trifft nicht genau");
    pruefe((await seite.textContent("#op-summe")).includes("595,00"), "Summe: " + await seite.textContent("#op-summe"));
    await seite.fill("#op-q", "gibt es nicht 8950");
    await Promise.all([seite.waitForNavigation(), seite.click("#op-filter button")]);
    pruefe(await seite.isVisible("text=Keine offenen Verbindlichkeiten gefunden."), "Leere Suche ohne Hinweis");
    await Promise.all([seite.waitForNavigation(), seite.click("#op-filter a.btn-link")]);

    // the other tabs stand on their own
    await seite.click("#op-reiter a[href='/finance/open-items?tab=receivables']");
    await seite.waitForSelector("#op-forderungen");
    pruefe(!(await seite.isVisible("text=ER-OP-8950")), "Verbindlichkeit unter den Forderungen");
    await seite.click("#op-reiter a[href='/finance/open-items?tab=bank_items']");
    await seite.waitForSelector("#op-bankposten");
    await bild("02-bankposten");

    // the PDF lists it, read by poppler
    const pdf = await seite.request.get(basis + "/finance/open-items/pdf");
    pruefe(pdf.status() === 200, "PDF: " + pdf.status());
    const datei = path.join(arbeit, "offene-posten-8950.pdf");
    fs.writeFileSync(datei, await pdf.body());
    const text = execFileSync("pdftotext", ["-layout", datei, "-"]).toString();
    pruefe(text.includes("Papierhaus Reiter") && text.includes("595,00"), "PDF ohne die Verbindlichkeit: " + text.slice(0, 600));

    // settled from the bank: gone from the list
    await seite.goto(basis + "/finance/open-items?tab=liabilities");
    const zeile = seite.locator("#op-verbindlichkeiten .op-zeile", { hasText: "ER-OP-8950" });
    const auswahl = zeile.locator("select[name=offset_account_id]");
    // A bank account of the chart: 1200 when it is still active (earlier walks add others and may retire it).
    const bank = await auswahl.evaluate((el) => {
      const konten = [...el.options].filter((o) => o.value && o.textContent.includes("Bank"));
      return (konten.find((o) => o.textContent.startsWith("1200 ")) || konten[0]).value;
    });
    await auswahl.selectOption(bank);
    await Promise.all([seite.waitForNavigation(), zeile.locator("button").click()]);
    pruefe((await seite.textContent("#kh-flash")).includes("595,00"), "nicht ausgeglichen: " + await seite.textContent("#kh-flash"));
    pruefe(!(await seite.isVisible("text=ER-OP-8950")), "noch offen");
    await bild("03-ausgeglichen");
  });

  // 230 open receivables of one due date: the page controls go forward, to a
  // page two ahead and back, each page showing its hundred in the order of
  // due date and id.
  sql(db, `INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-KS', 'Seitenweise GmbH', 'company');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 229)
    INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, is_locked, customer_id,
      total_gross, paid_amount, open_amount, due_date)
    SELECT 1, 'invoice', printf('RE-KS-%03d', i), '${heute}', 'open', 1,
      (SELECT id FROM customers WHERE customer_number = 'K-E2E-KS'), 10, 0, 10, '${heute}' FROM n;`);
  await fall("Offene Posten: Forderungen seitenweise vor und zurück", async () => {
    await seite.goto(basis + "/finance/open-items?tab=receivables&q=RE-KS-");
    const nummern = async () => (await seite.locator("#op-forderungen .op-zeile").allTextContents())
      .map((z) => (z.match(/RE-KS-\d{3}/) || [""])[0]);
    const erwartet = (von, bis) => Array.from({ length: bis - von }, (_, i) => "RE-KS-" + String(von + i).padStart(3, "0"));
    const gleich = async (von, bis, was) => {
      const ist = await nummern();
      pruefe(JSON.stringify(ist) === JSON.stringify(erwartet(von, bis)), was + ": " + ist.slice(0, 3).join(", ") + " … " +
        ist.slice(-2).join(", ") + " (" + ist.length + " Zeilen)");
    };
    await gleich(0, 100, "Seite 1");
    const klick = async (text) => Promise.all([seite.waitForNavigation(),
      seite.locator("#op-seiten a.page-link", { hasText: text }).first().click()]);
    await klick("»");
    pruefe(/von=1&erst=.*letzt=.*page=2/.test(seite.url()), "weiter ohne die Stelle: " + seite.url());
    await gleich(100, 200, "Seite 2");
    pruefe((await seite.textContent("#op-seiten")).includes("Seite 2 von 3"), "Seitenangabe: " + await seite.textContent("#op-seiten"));
    await klick("«");
    await gleich(0, 100, "zurück auf Seite 1");
    await seite.locator("#op-seiten a.page-link", { hasText: /^3$/ }).click();
    await seite.waitForURL(/page=3/);
    await gleich(200, 230, "Seite 3, zwei voraus");
    await klick("«");
    await gleich(100, 200, "zurück auf Seite 2");
    await bild("04-forderungen-seite-2");
  });
};
