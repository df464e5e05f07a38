// The credit-note form of a finalised invoice: the running preview adds the
// checked lines (a quantity pro rata, a reduction at most the line) and the
// free amount, and splits the credit into what lowers the receivable and
// what is refunded.
"use strict";

const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const abfrage = (text) => execFileSync("sqlite3", [db], { input: text }).toString().trim();

  await fall("Korrekturrechnung: Vorschau von Menge, Nachlass und freiem Betrag", async () => {
    // An invoice of 595,00 € with 200,00 € paid: 4 chairs at 59,50 € and a table at 357,00 €.
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, is_locked, total_gross, paid_amount, subtotal_net, tax_total)
        VALUES (1, 'invoice', 'RE-E2E-KR', '2026-03-01', 'partially_paid', 1, 595, 200, 500, 95);
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate, line_net, line_tax, line_gross)
        SELECT id, 1, 'Stuhl', 4, 50, 59.5, 19, 200, 38, 238 FROM documents WHERE document_number = 'RE-E2E-KR';
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate, line_net, line_tax, line_gross)
        SELECT id, 2, 'Tisch', 1, 300, 357, 19, 300, 57, 357 FROM documents WHERE document_number = 'RE-E2E-KR';`);
    const beleg = abfrage("SELECT id FROM documents WHERE document_number = 'RE-E2E-KR';");
    const [stuhl, tisch] = abfrage(`SELECT id FROM document_items WHERE document_id = ${beleg} ORDER BY position;`).split("\n");
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/invoices/" + beleg + "/credit");
    const vorschau = async () => (await seite.textContent("#gutschrift-vorschau")).replace(/\u00a0/g, " ");
    pruefe((await vorschau()).startsWith("Gutschrift 0,00 €"), "Anfang: " + await vorschau());
    // Two of four chairs back: half the line, 119,00 €.
    await seite.check(`input[name="credit_item[${stuhl}]"]`);
    await seite.fill(`input[name="credit_qty[${stuhl}]"]`, "2");
    pruefe((await vorschau()).startsWith("Gutschrift 119,00 €"), "Menge: " + await vorschau());
    // A reduction larger than the table line counts as the line.
    await seite.check(`input[name="credit_item[${tisch}]"]`);
    await seite.selectOption(`select[name="credit_mode[${tisch}]"]`, "amount");
    pruefe(await seite.isHidden(`input[name="credit_qty[${tisch}]"]`), "Mengenfeld im Nachlassmodus sichtbar");
    await seite.fill(`input[name="credit_amount[${tisch}]"]`, "1.000,00");
    await seite.fill("#gs-betrag", "30,50");
    const text = await vorschau();
    pruefe(text === "Gutschrift 506,50 €: 395,00 € mindern die offene Forderung, 111,50 € sind zu erstatten.", "Summe: " + text);
    await bild("01-vorschau");
  });
};
