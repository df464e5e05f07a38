// A project's money in the browser, figure by figure: the shared number
// reader of the page scripts; hours at the default rate proposed at page
// load and at a project rate, by two employees; material at the project's
// price from the article search; a clock stretch corrected on the timesheet
// and reaching its entry; an offer item that a measurement also covers, which
// the final invoice asks about instead of billing it twice; and the
// employees' names in the entry list, the hours statement and the evaluation.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, artefakte, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  let projektUrl = "";
  let pid = "";

  await fall("Projektgeld: ein Zahlenleser für alle Seitenskripte", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/projects");
    // machine form of data attributes and German input read alike; what is
    // empty or no number gives the fallback the caller names (0 by default)
    const faelle = [
      ["58.00", 58], ["58,00", 58], ["1.234,56", 1234.56], ["1234,56", 1234.56], ["1234.5", 1234.5],
      ["1.234", 1234], ["-12,5", -12.5], ["", null], ["abc", null], ["1,2,3", null],
    ];
    const ergebnis = await seite.evaluate((f) => f.map(([text]) => [window.khZahl(text), window.khZahl(text, null)]), faelle);
    faelle.forEach(([text, soll], i) => {
      const [ohne, mit] = ergebnis[i];
      pruefe(ohne === (soll === null ? 0 : soll) && mit === soll,
        `khZahl(${JSON.stringify(text)}) = ${ohne} / mit Ersatz ${mit}, erwartet ${soll}`);
    });
  });

  await fall("Projektgeld: Sätze, Projektpreis, zwei Mitarbeiter", async () => {
    verkaeuferStammdaten();
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-PG-1', 'Bauherrin Geldweg', 1);
      INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city)
        SELECT id, 'both', 1, 'Bauherrin Geldweg', 'Mörtelgasse', '7', '34117', 'Kassel' FROM customers WHERE customer_number = 'K-PG-1';
      INSERT INTO employees (name, cost_rate) VALUES ('Anna Maurer', 30), ('Bernd Fliese', 35);
      INSERT INTO products (sku, name, type, tax_rate, price_net, is_active) VALUES ('PG-FUGE', 'Fugenmörtel Geldweg', 'physical', 19, 1.85, 1);
      INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, sku, 1, 1 FROM products WHERE sku = 'PG-FUGE';`);
    await seite.goto(basis + "/projects/new");
    await seite.fill("#pf-name", "Bad Geldweg");
    await seite.fill("#pf-kunde", "Geldweg");
    await seite.click("#pf-kunde-feld .search-results li >> text=Bauherrin Geldweg");
    if (await seite.isVisible("#pf-betrieb")) await seite.selectOption("#pf-betrieb", "1");
    await seite.fill("#pf-satz", "58");
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    projektUrl = seite.url();
    pid = projektUrl.match(/projects\/(\d+)$/)[1];

    await seite.goto(projektUrl + "?tab=rates");
    await seite.fill("#sf-name", "Meister");
    await seite.fill("#sf-satz", "72");
    await Promise.all([seite.waitForNavigation(), seite.click("#satz-speichern")]);
    await seite.goto(projektUrl + "?tab=prices");
    await seite.fill("#pp-artikel", "Fugenmörtel");
    await seite.click("#pp-artikel-feld .search-results li >> text=Fugenmörtel Geldweg");
    await seite.fill("#pp-netto", "1,55");
    await Promise.all([seite.waitForNavigation(), seite.click("#preis-speichern")]);
    pruefe(await seite.isVisible("text=Projektpreis gespeichert."), "keine Bestätigung des Projektpreises");

    // the default rate is the price at page load, before anything is touched
    await seite.goto(projektUrl + "/entries/new");
    pruefe((await seite.textContent("#ef-satz option:checked")).includes("Standard-Stundensatz – 58,00 €"),
      "vorgewählter Satz: " + await seite.textContent("#ef-satz option:checked"));
    pruefe((await seite.inputValue("#ef-preis")) === "58,00", "Preis beim Laden: " + await seite.inputValue("#ef-preis"));
    await seite.fill("#ef-datum", "2026-03-02");
    await seite.fill("#ef-titel", "Wand fliesen");
    await seite.selectOption("#ef-mitarbeiter", { label: "Anna Maurer" });
    await seite.fill("#ef-menge", "1");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);

    await seite.goto(projektUrl + "/entries/new");
    await seite.fill("#ef-datum", "2026-03-02");
    await seite.fill("#ef-titel", "Gefälle prüfen");
    await seite.selectOption("#ef-mitarbeiter", { label: "Bernd Fliese" });
    await seite.selectOption("#ef-satz", { label: "Meister – 72,00 €" });
    pruefe((await seite.inputValue("#ef-preis")) === "72,00", "Meistersatz: " + await seite.inputValue("#ef-preis"));
    await seite.fill("#ef-menge", "2");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);

    // the article search of the material lines finds the project's price
    await seite.goto(projektUrl + "/entries/new?type=material");
    await seite.fill("#ef-datum", "2026-03-03");
    await seite.fill("#ef-artikel", "Fugenmörtel");
    const treffer = seite.locator("#ef-artikel-suche .search-results li:has-text('Fugenmörtel Geldweg')");
    await treffer.waitFor();
    pruefe((await treffer.textContent()).includes("★ Projektpreis"), "Treffer ohne Projektpreis: " + await treffer.textContent());
    await treffer.click();
    await seite.waitForFunction(() => Array.prototype.some.call(
      document.querySelectorAll("#ef-materialzeilen tbody input[name='material_price[]']"), (i) => i.value !== ""));
    pruefe((await seite.inputValue("#ef-materialzeilen tbody input[name='material_price[]']")) === "1,55",
      "Materialpreis: " + await seite.inputValue("#ef-materialzeilen tbody input[name='material_price[]']"));
    await seite.fill("#ef-materialzeilen tbody input[name='material_qty[]']", "10");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);

    const gespeichert = abfrage(`SELECT group_concat(title || ':' || unit_price || ':' || amount, ';') FROM
      (SELECT title, unit_price, amount FROM erp_project_entries WHERE project_id = ${pid} ORDER BY id);`);
    pruefe(gespeichert === "Wand fliesen:58:58;Gefälle prüfen:72:144;Fugenmörtel Geldweg:1.55:15.5", "Positionen: " + gespeichert);
    for (const [titel, name] of [["Wand fliesen", "Anna Maurer"], ["Gefälle prüfen", "Bernd Fliese"]])
      pruefe((await seite.textContent(`#eintraege tbody tr:has-text('${titel}')`)).includes(name), titel + " ohne " + name);
    await bild("01-positionen");
  });

  await fall("Projektgeld: korrigierte Stempelung erreicht die Position", async () => {
    const anna = abfrage("SELECT id FROM employees WHERE name = 'Anna Maurer';");
    // a stretch of the time clock on the project and the entry it made
    sql(db, `INSERT INTO erp_project_entries (project_id, entry_type, entry_date, title, quantity, unit_code, unit_price, amount,
        cost_amount, tax_rate, billable, employee_id, start_time, end_time, break_minutes)
        VALUES (${pid}, 'time', '2026-03-04', 'Arbeitszeit Anna Maurer', 8, 'HUR', 58, 464, 240, 19, 1, ${anna}, '07:00', '15:00', 0);
      INSERT INTO time_clock_entries (employee_id, project_id, started_at, ended_at, break_minutes, project_entry_id)
        SELECT ${anna}, ${pid}, '2026-03-04 07:00:00', '2026-03-04 15:00:00', 0, MAX(id) FROM erp_project_entries;`);
    await seite.goto(basis + `/projects/zeit/woche?mitarbeiter=${anna}&woche=2026-03-04`);
    const zeile = seite.locator("#woche-tabelle tr:has-text('Arbeitszeit Anna Maurer')");
    await zeile.locator("summary").click();
    await zeile.locator("input[name=ende]").fill("12:30");
    await zeile.locator("input[name=break_minutes]").fill("30");
    await Promise.all([seite.waitForNavigation(), zeile.locator(".korrektur-speichern").click()]);
    pruefe(await seite.isVisible("text=Stempelung und ihre Projekt-Position gespeichert."), "keine Bestätigung: "
      + (await seite.locator(".alert").allTextContents()).join(" | "));
    const eintrag = abfrage(`SELECT quantity || '/' || amount || '/' || cost_amount || '/' || end_time FROM erp_project_entries
      WHERE title = 'Arbeitszeit Anna Maurer';`);
    pruefe(eintrag === "5/290/150/12:30", "Position nach der Korrektur: " + eintrag);
  });

  await fall("Projektgeld: Angebot und Aufmaß derselben Position, Schlussrechnung", async () => {
    // an offer from a bill of quantities: its item names the bill's position
    sql(db, `INSERT INTO gaeb_lvs (betrieb_id, project_id, name) VALUES (1, ${pid}, 'LV Bad Geldweg');
      INSERT INTO gaeb_lv_items (lv_id, oz, short_text, quantity, unit, unit_price, total_price)
        SELECT MAX(id), '01.0010', 'Bodenfliesen verlegen', 10, 'h', 45, 450 FROM gaeb_lvs;
      INSERT INTO documents (betrieb_id, document_type, document_number, status, document_date, customer_id, subtotal_net,
        tax_total, total_gross, project_id)
        SELECT 1, 'offer', 'A-PG-0001', 'sent', '2026-02-20', id, 450, 85.5, 535.5, ${pid} FROM customers WHERE customer_number = 'K-PG-1';
      INSERT INTO document_items (document_id, position, name, quantity, unit_code, unit_price_net, unit_price_gross, tax_rate,
        line_net, line_tax, line_gross, gaeb_item_id, gaeb_oz)
        SELECT d.id, 1, 'Bodenfliesen verlegen', 10, 'HUR', 45, 53.55, 19, 450, 85.5, 535.5, (SELECT MAX(id) FROM gaeb_lv_items), '01.0010'
        FROM documents d WHERE d.document_number = 'A-PG-0001';`);
    await seite.goto(projektUrl + "/entries/new");
    await seite.selectOption("#ef-art", "offer");
    await seite.selectOption("#al-angebot", { index: 1 });
    await Promise.all([seite.waitForNavigation(), seite.click("#angebot-laden button[type=submit]")]);
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND entry_type = 'offer';`) === "1",
      "Angebot nicht geladen: " + (await seite.locator(".alert").allTextContents()).join(" | "));

    // the measurement of the same position, taken over into the project
    sql(db, `INSERT INTO project_measurements (project_id, title, unit_code, unit_price, tax_rate, gaeb_item_id)
        VALUES (${pid}, 'Bodenfliesen verlegen', 'HUR', 45, 19, (SELECT MAX(id) FROM gaeb_lv_items));
      INSERT INTO project_measurement_lines (measurement_id, sort_order, description, factor, quantity) SELECT MAX(id), 1, 'Bad', 12, 12 FROM project_measurements;`);
    await seite.goto(projektUrl + "/aufmass");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-aufmass-uebernehmen")]);
    pruefe(abfrage(`SELECT quantity || '/' || amount FROM erp_project_entries WHERE project_id = ${pid} AND title LIKE 'Aufmaß:%';`) === "12/540",
      "Aufmaß nicht übernommen: " + abfrage(`SELECT title, quantity, amount FROM erp_project_entries WHERE project_id = ${pid};`));
    await seite.goto(projektUrl);
    pruefe((await seite.textContent("#eintraege tbody tr:has-text('Aufmaß: Bodenfliesen verlegen')")).includes("Aufmaß"),
      "Aufmaß nicht als eigene Art");

    // the final invoice asks which of the two is billed, and bills that one
    await seite.goto(projektUrl + "/abrechnung");
    const doppelt = seite.locator("#doppelt .kh-doppelt");
    pruefe(await doppelt.count() === 1, "Doppelerfassung nicht angezeigt: " + await doppelt.count());
    pruefe((await doppelt.textContent()).includes("01.0010 Bodenfliesen verlegen"), "Position: " + await doppelt.textContent());
    await bild("02-doppelt");
    // without a choice the browser holds the form; the server too
    const feld = await doppelt.locator("input[type=radio]").first().getAttribute("name");
    const antwort = await seite.request.post(projektUrl + "/schlussrechnung", {
      form: { csrf_token: await seite.getAttribute("#schluss-formular input[name=csrf_token]", "value") },
      maxRedirects: 0,
    });
    pruefe(antwort.status() === 303 && (antwort.headers()["location"] || "").includes("/abrechnung"),
      "ohne Wahl: " + antwort.status() + " " + antwort.headers()["location"]);
    pruefe(abfrage(`SELECT COUNT(*) FROM documents WHERE project_id = ${pid} AND document_type = 'invoice';`) === "0",
      "ohne Wahl abgerechnet");
    await seite.check(`#doppelt input[name='${feld}'][value=aufmass]`);
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#schluss-anlegen")]);
    const rechnung = seite.url().match(/invoices\/(\d+)$/)[1];
    const zeilen = abfrage(`SELECT group_concat(name || ':' || quantity || ':' || line_net, ';') FROM
      (SELECT name, quantity, line_net FROM document_items WHERE document_id = ${rechnung} ORDER BY position, id);`);
    pruefe(!zeilen.includes("Bodenfliesen verlegen:10"), "Angebotszeile trotz Aufmaß abgerechnet: " + zeilen);
    pruefe(zeilen.includes("Aufmaß: Bodenfliesen verlegen:12:540"), "Aufmaßzeile fehlt: " + zeilen);
    pruefe(abfrage(`SELECT subtotal_net FROM documents WHERE id = ${rechnung};`) === "1047.5",
      "Summe: " + abfrage(`SELECT subtotal_net FROM documents WHERE id = ${rechnung};`) + " – " + zeilen);
    pruefe(await seite.isVisible("#beleg-werkzeuge #entwurf-loeschen"), "Entwurf löschen nicht neben Finalisieren");
    await bild("03-schlussrechnung");
  });

  await fall("Projektgeld: Mitarbeiter im Stundennachweis und in der Auswertung", async () => {
    const pdf = await seite.request.get(projektUrl + "/stundennachweis.pdf");
    pruefe(pdf.status() === 200, "Stundennachweis: " + pdf.status());
    const datei = path.join(artefakte, "93-geld-stundennachweis.pdf");
    fs.writeFileSync(datei, await pdf.body());
    const text = execFileSync("pdftotext", ["-layout", datei, "-"]).toString();
    for (const z of [/Mitarbeiter/, /Anna Maurer.*1,00/, /Bernd Fliese.*2,00/])
      pruefe(z.test(text), "Stundennachweis ohne " + z + ":\n" + text);

    await seite.goto(basis + "/projects/auswertung?alle=1");
    const je = await seite.textContent("#aw-mitarbeiter");
    pruefe(je.includes("Anna Maurer") && je.includes("Bernd Fliese") && !je.includes("ohne Kunde"), "Je Mitarbeiter: " + je);
    const prozent = await seite.textContent("#aw-db + .small");
    pruefe(/^-?\d+,\d %$/.test(prozent.trim()), "Deckungsbeitrag in Prozent: " + prozent);
    await bild("04-auswertung");
  });
};
