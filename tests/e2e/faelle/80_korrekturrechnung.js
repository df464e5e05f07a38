// The credit-note form of a finalised invoice: the running preview adds the
// checked lines (a quantity pro rata, a reduction at most the line) and the
// free amount, and splits the credit into what lowers the receivable and
// what is refunded, with the VAT of each rate group rounded once as the
// server does; the credit note made is named a correction on its page, and
// without a customer its PDF comes plain while the ZUGFeRD link names why.
"use strict";

const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;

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

  await fall("Korrekturrechnung: Steuer je Satzgruppe, angelegt und als Korrektur benannt", async () => {
    // Two books at 24,90 € and 7 %: one taken back is 24,90 € + 1,74 € (the
    // group's VAT rounded once), not half the line's rounded 3,49 €.
    sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, is_locked, total_gross, paid_amount, subtotal_net, tax_total)
        VALUES (1, 'invoice', 'RE-E2E-KR7', '2026-03-01', 'open', 1, 53.29, 0, 49.8, 3.49);
      INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate, tax_category, line_net, line_tax, line_gross)
        SELECT id, 1, 'Fachbuch', 2, 24.9, 26.64, 7, 'S', 49.8, 3.49, 53.29 FROM documents WHERE document_number = 'RE-E2E-KR7';`);
    const beleg = abfrage("SELECT id FROM documents WHERE document_number = 'RE-E2E-KR7';");
    const buch = abfrage(`SELECT id FROM document_items WHERE document_id = ${beleg};`);
    await seite.goto(basis + "/betriebe/invoices/" + beleg + "/credit");
    await seite.check(`input[name="credit_item[${buch}]"]`);
    await seite.fill(`input[name="credit_qty[${buch}]"]`, "1");
    const vorschau = (await seite.textContent("#gutschrift-vorschau")).replace(/\u00a0/g, " ");
    pruefe(vorschau === "Gutschrift 26,64 €: 26,64 € mindern die offene Forderung, 0,00 € sind zu erstatten.", "Vorschau: " + vorschau);
    await Promise.all([seite.waitForNavigation(), seite.click("#gutschrift-form button[type=submit]")]);
    const gs = abfrage("SELECT id || '|' || tax_total || '|' || total_gross FROM documents WHERE document_type = 'credit_note' AND parent_document_id = " + beleg + ";");
    pruefe(gs.split("|")[1] === "-1.74" && gs.split("|")[2] === "-26.64", "Korrekturrechnung: " + gs);
    pruefe(seite.url().endsWith("/betriebe/invoices/" + gs.split("|")[0]), "Seite: " + seite.url());
    await bild("02-korrekturrechnung");
    const kopf = (await seite.textContent("#beleg-ueberschrift")).trim();
    pruefe(kopf.startsWith("Korrekturrechnung "), "Überschrift: " + kopf);
    const hinweis = (await seite.textContent("#beleg-sperrhinweis")).replace(/\s+/g, " ").trim();
    pruefe(hinweis.startsWith("Dies ist eine Korrekturrechnung – zur ursprünglichen Rechnung RE-E2E-KR7."), "Hinweis: " + hinweis);
    // Without a customer no e-invoice can be made: the page says why, and
    // its PDF button gives the plain PDF with the 1,74 €.
    const grund = (await seite.textContent("#beleg-keine-erechnung")).trim();
    pruefe(grund.startsWith("Keine E-Rechnung (ZUGFeRD, XRechnung): E-Rechnung nicht möglich, es fehlt:"), "Grund: " + grund);
    pruefe(await seite.locator("#beleg-werkzeuge a[href*='/xrechnung']").count() === 0, "XRechnung angeboten");
    const knopf = seite.locator("#beleg-pdf");
    pruefe((await knopf.textContent()).trim() === "Korrekturrechnung (PDF)", "Knopf: " + await knopf.textContent());
    const href = await knopf.getAttribute("href");
    pruefe(!href.includes("zugferd"), "PDF-Link: " + href);
    const r = await seite.request.get(basis + href);
    pruefe(r.status() === 200 && (r.headers()["content-type"] || "") === "application/pdf", "PDF: " + r.status());
    const datei = require("path").join(require("os").tmpdir(), "kh-e2e-korrektur-" + process.pid + ".pdf");
    require("fs").writeFileSync(datei, await r.body());
    const text = execFileSync("pdftotext", ["-layout", datei, "-"]).toString().replace(/\u00a0/g, " ");
    require("fs").unlinkSync(datei);
    pruefe(text.includes("1,74") && !text.includes("1,75"), "PDF-Text: " + text.slice(0, 800));
    // The ZUGFeRD link of such a document names the reason.
    const z = await seite.request.get(basis + href + "?zugferd=1");
    const zText = (await z.body()).toString("utf8");
    pruefe(z.status() === 400 && zText.startsWith("ZUGFeRD-PDF konnte nicht erzeugt werden: E-Rechnung nicht möglich"), "ZUGFeRD: " + z.status() + " " + zText);
  });
};
