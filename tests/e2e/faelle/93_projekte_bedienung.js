// The project pages' remaining controls in the browser: a project saved as
// a template and a new one made from it, the header's edit link and the
// delete button of the form; the entry list's filters with the creator
// search; the entry form's prices for the entry's date, the rate choice, the
// receipt, the extra travel entry and the article search of the material
// lines; a customer rate switched off and on, an own rate deleted, a project
// price with its gross price, changed in its row and deleted, a document and
// a note deleted; the billing of all open entries; a milestone with amount
// and date deleted again; a free down payment finalised and paid on the
// invoice page and deducted by the final invoice with its hours statement.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit, artefakte, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const bestaetigt = async (klick) => {
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), klick()]);
  };
  const kundeWaehlen = async (feld, text, name) => {
    await seite.fill(feld + " input[type=search]", text);
    await seite.click(`${feld} .search-results li >> text=${name}`);
  };
  let projektUrl = "";
  let pid = "";

  await fall("Projektbedienung: Vorlage, neues Projekt daraus, Bearbeiten, Löschen", async () => {
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-PRB-1', 'Bauherrin Bedienweg', 1);`);
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-PRB-1';");
    // the down payment below is finalised and paid: seller (the first
    // business, which the projects take) and buyer need their addresses, its
    // payment an account for received down payments
    verkaeuferStammdaten();
    sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key)
      VALUES ('1718', 'Erhaltene Anzahlungen 19 % USt', 'liability', 'down_payments');`);
    sql(db, `INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city)
      VALUES (${kunde}, 'both', 1, 'Bauherrin Bedienweg', 'Fliesenweg', '3', '34119', 'Kassel');`);
    // a customer rate that changed on 1 March: the project takes today's
    sql(db, `INSERT INTO customer_hourly_rates (customer_id, name, hourly_rate, valid_from, valid_to) VALUES
      (${kunde}, 'Meister', 80, '2020-01-01', '2026-02-28'), (${kunde}, 'Meister', 85, '2026-03-01', NULL);`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/projects");
    await Promise.all([seite.waitForURL(/\/projects\/new$/), seite.click("#projekt-neu")]);
    // the template's project has no customer: its rates are its own, which
    // the template carries and which can be deleted
    await seite.fill("#pf-name", "Vorlagenbau Bedienweg");
    if (await seite.isVisible("#pf-betrieb")) await seite.selectOption("#pf-betrieb", "1");
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    const vorlageQuelle = seite.url();
    await seite.goto(vorlageQuelle + "?tab=rates");
    await seite.fill("#sf-name", "Polier");
    await seite.fill("#sf-satz", "70");
    await Promise.all([seite.waitForNavigation(), seite.click("#satz-speichern")]);
    await seite.fill("#sf-name", "Helfer");
    await seite.fill("#sf-satz", "38");
    await Promise.all([seite.waitForNavigation(), seite.click("#satz-speichern")]);
    await bestaetigt(() => seite.locator("#saetze tr:has-text('Helfer') .satz-loeschen").click());
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_rates WHERE name = 'Helfer';`) === "0", "Satz nicht gelöscht");
    await seite.goto(vorlageQuelle + "/abrechnung");
    await seite.fill("#ms-titel", "Rohbau");
    await seite.fill("#ms-prozent", "30");
    await Promise.all([seite.waitForNavigation(), seite.click("#meilenstein-speichern")]);
    await seite.click("#projekt-als-vorlage");
    await seite.waitForSelector("#vorlage-dialog.show");
    await seite.fill("#vorlage-name", "Vorlage Bedienweg");
    await Promise.all([seite.waitForURL(/\/projects\/vorlagen$/), seite.click("#vorlage-speichern")]);

    // the new project from the template gets its rate and its milestone
    await seite.goto(basis + "/projects/new");
    await seite.fill("#pf-name", "Badsanierung Bedienweg");
    await kundeWaehlen("#pf-kunde-feld", "Bedienweg", "Bauherrin Bedienweg");
    if (await seite.isVisible("#pf-betrieb")) await seite.selectOption("#pf-betrieb", "1");
    await seite.selectOption("#pf-vorlage", { label: "Vorlage Bedienweg" });
    await seite.fill("#pf-budget", "10.000,00");
    await bild("01-aus-vorlage");
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    projektUrl = seite.url();
    pid = projektUrl.match(/projects\/(\d+)$/)[1];
    pruefe(abfrage(`SELECT group_concat(name, ',') FROM (SELECT name FROM erp_project_rates WHERE project_id = ${pid} ORDER BY name);`)
      .split(",").includes("Polier"), "Satz der Vorlage fehlt");
    pruefe(abfrage(`SELECT COUNT(*) FROM project_milestones WHERE project_id = ${pid} AND title = 'Rohbau';`) === "1",
      "Meilenstein der Vorlage fehlt");

    // the header's edit link; the form keeps the budget and saves a new status
    await Promise.all([seite.waitForURL(/\/edit$/), seite.click("#projekt-bearbeiten")]);
    pruefe((await seite.inputValue("#pf-budget")) === "10000,00", "Budget: " + await seite.inputValue("#pf-budget"));
    await seite.selectOption("#pf-status", "paused");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#projekt-speichern")]);
    pruefe(abfrage(`SELECT status FROM erp_projects WHERE id = ${pid};`) === "paused", "Status nicht gespeichert");
    await seite.goto(projektUrl + "/edit");
    await seite.selectOption("#pf-status", "active");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#projekt-speichern")]);

    // the template's source project goes through the form's delete button
    const quelle = vorlageQuelle.match(/projects\/(\d+)$/)[1];
    await seite.goto(vorlageQuelle + "/edit");
    await bestaetigt(() => seite.click("#projekt-loeschen button[type=submit]"));
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_projects WHERE id = ${quelle};`) === "0", "Projekt nicht gelöscht");
    pruefe(seite.url().endsWith("/projects"), "nach dem Löschen auf " + seite.url());
    await Promise.all([seite.waitForURL(/\/projects$/), seite.goto(projektUrl).then(() => seite.click("#projekt-zurueck"))]);
  });

  await fall("Projektbedienung: Preise zum Datum, Satz, Beleg, Anfahrt, Artikelsuche", async () => {
    sql(db, `INSERT INTO products (sku, name, type, tax_rate, price_net, is_active) VALUES ('PRB-FLIESE', 'Bodenfliese Bedienweg', 'physical', 19, 24.5, 1);
      INSERT INTO product_variants (product_id, sku, is_default, is_active) SELECT id, sku, 1, 1 FROM products WHERE sku = 'PRB-FLIESE';`);
    // the entry's date asks the server for the rate of that day
    await seite.goto(projektUrl + "/entries/new");
    const meister = abfrage(`SELECT id FROM erp_project_rates WHERE project_id = ${pid} AND name = 'Meister';`);
    pruefe((await seite.textContent(`#ef-satz option[value='${meister}']`)).includes("85,00"), "heutiger Satz fehlt");
    const antwort = seite.waitForResponse((r) => r.url().includes("/prices-for-date?date=2026-02-16"));
    await seite.fill("#ef-datum", "2026-02-16");
    await seite.dispatchEvent("#ef-datum", "change");
    const json = await (await antwort).json();
    pruefe(json.changed === true && json.rates.some((r) => r.name === "Meister" && r.hourly_rate === 80 && r.from_history),
      "Preise zum Datum: " + JSON.stringify(json) + " / " + abfrage(`SELECT * FROM erp_project_rates WHERE project_id = ${pid};`)
      + " / " + abfrage("SELECT * FROM customer_hourly_rates;"));
    await seite.waitForFunction((id) => document.querySelector(`#ef-satz option[value='${id}']`).textContent.includes("Satz vom Leistungsdatum"), meister);
    pruefe(await seite.isVisible("#ef-preishinweis"), "Hinweis auf das Leistungsdatum fehlt");
    await seite.selectOption("#ef-satz", meister);
    pruefe((await seite.inputValue("#ef-preis")) === "80,00", "Satz nicht als Preis: " + await seite.inputValue("#ef-preis"));
    await seite.fill("#ef-titel", "Fliesen verlegen");
    await seite.fill("#ef-menge", "4");
    // an extra travel entry at its own price under the time entry
    await seite.check("#ef-anfahrt-an");
    await seite.fill("#ef-anfahrt-preis", "35");
    await bild("02-preise-zum-datum");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(abfrage(`SELECT unit_price || '/' || quantity FROM erp_project_entries WHERE project_id = ${pid} AND title = 'Fliesen verlegen';`)
      === "80/4", "Zeit: " + abfrage(`SELECT unit_price, quantity FROM erp_project_entries WHERE project_id = ${pid};`));
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries t JOIN erp_project_entries z ON z.id = t.parent_entry_id
      WHERE t.project_id = ${pid} AND t.is_travel = 1 AND t.unit_price = 35 AND z.title = 'Fliesen verlegen';`) === "1",
      "Anfahrt zur Zeit fehlt: " + abfrage(`SELECT entry_type, unit_price, parent_entry_id FROM erp_project_entries WHERE project_id = ${pid};`));

    // an expense with its receipt, which the list offers for download
    const beleg = path.join(arbeit, "quittung-bedienweg.pdf");
    fs.writeFileSync(beleg, "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    await seite.goto(projektUrl + "/entries/new?type=expense");
    await seite.fill("#ef-datum", "2026-03-04");
    await seite.fill("#ef-titel", "Entsorgung Bedienweg");
    await seite.fill("#ef-preis", "60");
    await seite.setInputFiles("#ef-beleg", beleg);
    await seite.check("#ef-abrechenbar");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    const zeile = seite.locator("#eintraege tbody tr:has-text('Entsorgung Bedienweg')");
    const [download] = await Promise.all([seite.waitForEvent("download"), zeile.locator("a:has-text('Beleg')").click()]);
    pruefe(download.suggestedFilename().endsWith(".pdf"), "Beleg heißt " + download.suggestedFilename());

    // the material lines take an article from the live search
    await seite.goto(projektUrl + "/entries/new?type=material");
    await seite.fill("#ef-datum", "2026-03-05");
    await seite.fill("#ef-artikel", "Bodenfliese");
    await seite.click("#ef-artikel-suche .search-results li >> text=Bodenfliese Bedienweg");
    const titel = seite.locator("#ef-materialzeilen tbody input[name='material_title[]']");
    await seite.waitForFunction(() => Array.prototype.some.call(document.querySelectorAll("#ef-materialzeilen tbody input[name='material_title[]']"),
      (i) => i.value.includes("Bodenfliese Bedienweg")));
    pruefe(await titel.count() === 1, "Artikelzeilen: " + await titel.count());
    await seite.fill("#ef-materialzeilen tbody input[name='material_qty[]']", "12");
    await bild("03-artikelsuche");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(abfrage(`SELECT quantity || '/' || unit_price FROM erp_project_entries WHERE project_id = ${pid} AND entry_type = 'material';`)
      === "12/24.5", "Material: " + abfrage(`SELECT title, quantity, unit_price FROM erp_project_entries WHERE project_id = ${pid} AND entry_type = 'material';`));
  });

  await fall("Projektbedienung: Filter, Ersteller, Position löschen", async () => {
    await seite.goto(projektUrl);
    await seite.fill("#ef-q", "Entsorgung");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-anwenden")]);
    pruefe(await seite.isVisible("#eintraege >> text=Entsorgung Bedienweg") && !(await seite.isVisible("#eintraege >> text=Fliesen verlegen")),
      "Suche nach Titel");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-zuruecksetzen")]);
    await seite.fill("#ef-von", "2026-03-01");
    await seite.fill("#ef-bis", "2026-03-04");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-anwenden")]);
    pruefe(await seite.isVisible("#eintraege >> text=Entsorgung Bedienweg") && !(await seite.isVisible("#eintraege >> text=Fliesen verlegen"))
      && !(await seite.isVisible("#eintraege >> text=Bodenfliese Bedienweg")), "Zeitraum");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-zuruecksetzen")]);
    await seite.selectOption("#ef-status", { index: 1 });
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-anwenden")]);
    pruefe(/f_status=[a-z_]+/.test(seite.url()), "Statusfilter nicht gesendet: " + seite.url());
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-zuruecksetzen")]);
    // the creator search adds a removable chip that filters by its user
    await seite.fill("#ef-nutzer", "adm");
    await seite.click("#ef-nutzer-suche .search-results li >> nth=0");
    await seite.waitForSelector("#ef-nutzer-liste .kh-filter-nutzer");
    await bild("04-filter");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-anwenden")]);
    pruefe(/f_user/.test(decodeURIComponent(seite.url())), "Ersteller nicht gesendet: " + seite.url());
    pruefe(await seite.isVisible("#eintraege >> text=Fliesen verlegen"), "Ersteller filtert eigene Positionen weg");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-zuruecksetzen")]);

    // the row's delete button posts the page's delete form to its entry
    sql(db, `INSERT INTO erp_project_entries (project_id, entry_type, entry_date, title, quantity, unit_code, unit_price, amount, billable)
      VALUES (${pid}, 'expense', '2026-03-06', 'Fehlbuchung Bedienweg', 1, 'C62', 5, 5, 1);`);
    await seite.reload();
    await bestaetigt(() => seite.click("#eintraege tbody tr:has-text('Fehlbuchung Bedienweg') button[form=eintrag-loeschen]"));
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE title = 'Fehlbuchung Bedienweg';`) === "0", "Position nicht gelöscht");
    pruefe(await seite.isVisible("#eintraege >> text=Fliesen verlegen"), "andere Positionen fehlen");
  });

  await fall("Projektbedienung: Kundensatz aus und an, Projektpreis, Dokument und Notiz löschen", async () => {
    await seite.goto(projektUrl + "?tab=rates");
    const meister = seite.locator("#saetze tr:has-text('Meister')");
    await Promise.all([seite.waitForNavigation(), meister.locator(".satz-umschalten").click()]);
    pruefe(abfrage(`SELECT is_disabled FROM erp_project_rates WHERE project_id = ${pid} AND name = 'Meister';`) === "1", "Satz nicht deaktiviert");
    pruefe((await meister.locator(".satz-umschalten").textContent()).includes("aktivieren"), "Knopf nicht umgestellt");
    await Promise.all([seite.waitForNavigation(), meister.locator(".satz-umschalten").click()]);
    pruefe(abfrage(`SELECT is_disabled FROM erp_project_rates WHERE project_id = ${pid} AND name = 'Meister';`) === "0", "Satz nicht aktiviert");

    await seite.goto(projektUrl + "?tab=prices");
    await seite.fill("#pp-artikel", "Bodenfliese");
    await seite.click("#pp-artikel-feld .search-results li >> text=Bodenfliese Bedienweg");
    await seite.fill("#pp-netto", "21,75");
    pruefe((await seite.inputValue("#pp-brutto")) === "25,88", "Brutto: " + await seite.inputValue("#pp-brutto"));
    await seite.fill("#pp-brutto", "23,80");
    pruefe((await seite.inputValue("#pp-netto")) === "20,0000", "Netto aus Brutto: " + await seite.inputValue("#pp-netto"));
    await seite.fill("#pp-netto", "21,75");
    await seite.fill("#pp-notiz", "Objektpreis");
    await Promise.all([seite.waitForNavigation(), seite.click("#preis-speichern")]);
    pruefe(await seite.isVisible("#preise tr:has-text('Bodenfliese Bedienweg')"), "Projektpreis fehlt: "
      + (await seite.locator(".alert").allTextContents()).join(" | "));
    const artikel = abfrage("SELECT id FROM products WHERE sku = 'PRB-FLIESE';");
    pruefe(abfrage(`SELECT product_id || '/' || price_net || '/' || note FROM erp_project_product_prices WHERE project_id = ${pid};`)
      === `${artikel}/21.75/Objektpreis`, "Preis: " + abfrage(`SELECT * FROM erp_project_product_prices WHERE project_id = ${pid};`));
    // the row's own form changes price and note
    const preisZeile = seite.locator("#preise tr:has-text('Bodenfliese Bedienweg')");
    await preisZeile.locator("input.preis-netto").fill("20,5");
    await preisZeile.locator("input.preis-notiz").fill("Objektpreis ab März");
    await Promise.all([seite.waitForNavigation(), preisZeile.locator(".preis-aendern").click()]);
    pruefe(abfrage(`SELECT price_net || '/' || note FROM erp_project_product_prices WHERE project_id = ${pid};`) === "20.5/Objektpreis ab März",
      "Änderung: " + abfrage(`SELECT * FROM erp_project_product_prices WHERE project_id = ${pid};`));
    pruefe((await preisZeile.locator("input.preis-netto").inputValue()) === "20,50", "geänderter Preis nicht gezeigt: " + await preisZeile.locator("input.preis-netto").inputValue());
    await bild("05-projektpreis");
    await bestaetigt(() => seite.locator("#preise .preis-loeschen").first().click());
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_product_prices WHERE project_id = ${pid};`) === "0", "Projektpreis nicht gelöscht");

    const pdf = path.join(arbeit, "plan-bedienweg.pdf");
    fs.writeFileSync(pdf, "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    await seite.goto(projektUrl + "?tab=docs");
    await seite.fill("#dok-titel", "Fliesenplan");
    await seite.setInputFiles("#dok-datei", pdf);
    await Promise.all([seite.waitForNavigation(), seite.click("#dokument-hochladen")]);
    await bestaetigt(() => seite.locator("#dokumente tr:has-text('Fliesenplan') .dokument-loeschen").click());
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_documents WHERE project_id = ${pid} AND title = 'Fliesenplan';`) === "0", "Dokument nicht gelöscht");

    await seite.goto(projektUrl + "?tab=notes");
    await seite.fill("#notiz-text", "Fugenfarbe grau.");
    await Promise.all([seite.waitForNavigation(), seite.click("#notiz-speichern")]);
    await bestaetigt(() => seite.locator("[id^=notiz-]:has-text('Fugenfarbe grau.') .notiz-loeschen").click());
    pruefe(!(await seite.isVisible("text=Fugenfarbe grau.")), "Notiz nicht gelöscht");
    pruefe(await seite.isVisible("#notizen-leer"), "leere Notizliste ohne Hinweis");
  });

  await fall("Projektbedienung: alle abrechnen, Meilenstein, Abschlag, Schlussrechnung", async () => {
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#abrechnen-alle")]);
    const rechnung = seite.url().match(/invoices\/(\d+)$/)[1];
    const offen = abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND billable = 1 AND billed_document_id IS NULL;`);
    pruefe(offen === "0", "offen geblieben: " + offen);
    pruefe(Number(abfrage(`SELECT COUNT(*) FROM document_items WHERE document_id = ${rechnung};`)) >= 3, "Zeilen der Rechnung fehlen");
    await bild("06-alle-abgerechnet");
    // the billing's draft goes, so that the final invoice can take the entries
    sql(db, `UPDATE erp_project_entries SET billed = 0, billed_document_id = NULL WHERE billed_document_id = ${rechnung};
      DELETE FROM document_items WHERE document_id = ${rechnung}; DELETE FROM documents WHERE id = ${rechnung};`);

    await seite.goto(projektUrl + "/abrechnung");
    await seite.fill("#ms-titel", "Estrich");
    await seite.fill("#ms-betrag", "1.500,00");
    await seite.fill("#ms-faellig", "2026-04-30");
    await Promise.all([seite.waitForNavigation(), seite.click("#meilenstein-speichern")]);
    pruefe(await seite.isVisible("#meilensteine >> text=30.04.2026"), "Fälligkeit fehlt");
    await bestaetigt(() => seite.locator("#meilensteine tr:has-text('Estrich') .meilenstein-loeschen").click());
    pruefe(abfrage(`SELECT COUNT(*) FROM project_milestones WHERE project_id = ${pid} AND title = 'Estrich';`) === "0", "Meilenstein nicht gelöscht");

    // a free down payment, finalised and paid on the invoice page
    await seite.fill("#ab-titel", "Baufortschritt");
    await seite.fill("#ab-betrag", "500,00");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#abschlag-anlegen")]);
    const abschlag = seite.url().match(/invoices\/(\d+)$/)[1];
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    if (!(await seite.isVisible("#beleg-sperrhinweis")))
      throw new Error("Abschlag nicht finalisiert: " + [...(await seite.locator("#beleg-pruefung").allTextContents()),
        ...(await seite.locator(".alert").allTextContents())].join(" | "));
    await seite.fill("#beleg-zahlung-form [name=amount]", "595,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    pruefe(abfrage(`SELECT status FROM documents WHERE id = ${abschlag};`) === "paid", "Abschlag nicht bezahlt: "
      + abfrage(`SELECT status, total_gross, paid_amount FROM documents WHERE id = ${abschlag};`) + " " + (await seite.locator(".alert").allTextContents()).join(" | "));
    await bild("07-abschlag-bezahlt");

    await seite.goto(projektUrl + "/abrechnung");
    pruefe(await seite.isVisible("#abschlaege >> text=500,00"), "Abschlag fehlt in der Liste");
    await seite.check("#schluss-formular input[name=stundennachweis]");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#schluss-anlegen")]);
    const schluss = seite.url().match(/invoices\/(\d+)$/)[1];
    pruefe(schluss !== abschlag, "keine neue Rechnung");
    pruefe(abfrage(`SELECT COUNT(*) FROM document_down_payments WHERE down_payment_document_id = ${abschlag};`) === "1",
      "Abschlag nicht verrechnet");
    pruefe(abfrage(`SELECT COUNT(*) FROM document_attachments WHERE document_id = ${schluss} AND file_name LIKE 'Stundennachweis_%.pdf';`) === "1",
      "Stundennachweis nicht angehängt");
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND billable = 1 AND billed_document_id IS NULL;`) === "0",
      "Schlussrechnung ließ Positionen offen");
    await bild("08-schlussrechnung");

    await seite.goto(projektUrl + "/abrechnung");
    const pdf = await seite.request.get(basis + await seite.getAttribute("#stundennachweis-pdf", "href"));
    pruefe(pdf.status() === 200, "Stundennachweis: " + pdf.status());
    const datei = path.join(artefakte, "93-stundennachweis.pdf");
    fs.writeFileSync(datei, await pdf.body());
    pruefe(execFileSync("pdftotext", [datei, "-"]).toString().includes("Fliesen verlegen"), "Stundennachweis ohne Zeitposition");
  });
};
