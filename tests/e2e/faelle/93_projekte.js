// Projects in the browser: a project created in the form with its customer
// picked from the live search, the five tabs of its page, a time entry with
// the clock-time preview, a travel entry by kind switch, rates, travel cost,
// a note with a file, a document, the billing of a selection into a new
// invoice draft, and the list with status tabs, search and sort carets.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  let projektUrl = "";

  await fall("Projekte: anlegen, Reiter, Positionen", async () => {
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-PRJ-1', 'Bauherr Projektweg', 1);`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/projects/new");
    await seite.fill("#pf-name", "Dachsanierung Projektweg");
    await seite.fill("#pf-kunde", "Projektweg");
    await seite.click("#pf-kunde-feld .search-results li >> text=Bauherr Projektweg");
    pruefe(Number(await seite.inputValue("#pf-kunde-id")) > 0, "Kunde nicht gewählt");
    if (await seite.isVisible("#pf-betrieb")) await seite.selectOption("#pf-betrieb", { index: 1 });
    await seite.fill("#pf-satz", "65");
    await bild("01-formular");
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    projektUrl = seite.url();
    pruefe(await seite.isVisible("text=Dachsanierung Projektweg"), "Projektseite ohne Namen");
    for (const tab of ["rates", "prices", "docs", "notes", "entries"]) {
      await Promise.all([seite.waitForNavigation(), seite.click(`#projekt-reiter [data-tab=${tab}]`)]);
      pruefe(await seite.getAttribute(`#projekt-reiter [data-tab=${tab}]`, "class").then((c) => c.includes("active")),
        "Reiter " + tab + " nicht aktiv");
    }
    await bild("02-reiter");

    // a time entry: clock times give the hours in the preview and on the server;
    // the employee's cost rate is named and fills the empty cost
    sql(db, `INSERT INTO employees (name, cost_rate) VALUES ('Monteur Projektweg', 42);`);
    await Promise.all([seite.waitForURL(/entries\/new/), seite.click("#projekt-position")]);
    await seite.fill("#ef-datum", "2026-03-02");
    await seite.fill("#ef-titel", "Dachlatten montieren");
    await seite.selectOption("#ef-mitarbeiter", { label: "Monteur Projektweg" });
    await seite.fill("#ef-beginn", "7.30");
    await seite.fill("#ef-ende", "16:00");
    await seite.fill("#ef-pause", "30");
    pruefe((await seite.textContent("#ef-zeitvorschau")).includes("Arbeitszeit 8,00 Std."),
      "Vorschau: " + await seite.textContent("#ef-zeitvorschau"));
    pruefe((await seite.textContent("#ef-zeitvorschau")).includes("Eigene Kosten leer lassen = Kostensatz 42,00 €/Std."),
      "Kostensatz fehlt: " + await seite.textContent("#ef-zeitvorschau"));
    pruefe((await seite.inputValue("#ef-preis")) === "65,00", "Satz nicht vorgeschlagen: " + await seite.inputValue("#ef-preis"));
    await bild("03-zeit");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(abfrage("SELECT quantity || '/' || amount || '/' || start_time FROM erp_project_entries WHERE title = 'Dachlatten montieren';")
      .startsWith("8/520/07:30"), "Zeit gespeichert: " + abfrage("SELECT quantity, amount, start_time FROM erp_project_entries;"));
    pruefe(abfrage("SELECT e.cost_amount || '/' || m.name FROM erp_project_entries e JOIN employees m ON m.id = e.employee_id WHERE e.title = 'Dachlatten montieren';")
      === "336/Monteur Projektweg", "Mitarbeiter/Kosten: " + abfrage("SELECT cost_amount, employee_id FROM erp_project_entries WHERE title = 'Dachlatten montieren';"));

    // a travel entry: switching the kind turns the hour into a lump sum
    await seite.click("#projekt-position");
    await seite.waitForURL(/entries\/new/);
    await seite.selectOption("#ef-art", "travel");
    pruefe(await seite.inputValue("#ef-einheit") === "LS", "Anfahrt nicht pauschal");
    pruefe(!(await seite.isVisible("#ef-beginn")), "Zeitfelder bei Anfahrt sichtbar");
    await seite.fill("#ef-datum", "2026-03-02");
    await seite.fill("#ef-titel", "Anfahrt Baustelle");
    await seite.fill("#ef-preis", "30");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(await seite.isVisible("text=Anfahrt Baustelle"), "Anfahrt fehlt in der Liste");

    // material by the line editor: two free lines become two entries
    await Promise.all([seite.waitForURL(/entries\/new\?type=material/), seite.click("#projekt-material")]);
    pruefe((await seite.textContent("#ef-datum-label")) === "Datum / Liefertermin *", "Datumsbeschriftung beim Material");
    pruefe(await seite.isVisible("text=Gilt bei Material zugleich als Liefertermin."), "Liefertermin-Hinweis fehlt");
    await seite.fill("#ef-datum", "2026-03-03");
    await seite.click("#ef-materialzeile-neu");
    await seite.click("#ef-materialzeile-neu");
    const zeile = (n, name) => seite.locator(`#ef-materialzeilen tbody tr >> nth=${n} >> input[name='${name}']`);
    await zeile(0, "material_title[]").fill("Dachziegel");
    await zeile(0, "material_qty[]").fill("120");
    await zeile(0, "material_price[]").fill("1,20");
    await zeile(1, "material_title[]").fill("Firstband");
    await seite.check("#ef-abrechenbar");
    await bild("04a-material");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(abfrage("SELECT group_concat(title || ':' || amount, ';') FROM (SELECT * FROM erp_project_entries WHERE entry_type = 'material' ORDER BY id);")
      === "Dachziegel:144;Firstband:0", "Materialzeilen: " + abfrage("SELECT group_concat(title || ':' || amount, ';') FROM erp_project_entries WHERE entry_type = 'material';"));

    // the entry filter by type and the reset link
    await seite.selectOption("#ef-typ", "travel");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-anwenden")]);
    pruefe(!(await seite.isVisible("text=Dachlatten montieren")) && await seite.isVisible("text=Anfahrt Baustelle"),
      "Filter nach Art");
    await Promise.all([seite.waitForNavigation(), seite.click("#ef-zuruecksetzen")]);
    pruefe(await seite.isVisible("text=Dachlatten montieren"), "Filter nicht zurückgesetzt");
    await bild("04-positionen");
  });

  await fall("Projekte: Sätze, Anfahrt, Notizen, Dokumente", async () => {
    await seite.goto(projektUrl + "?tab=rates");
    await seite.fill("#sf-name", "Meister");
    await seite.fill("#sf-satz", "78,50");
    await Promise.all([seite.waitForNavigation(), seite.click("#satz-speichern")]);
    pruefe(await seite.isVisible("text=Stundensatz gespeichert."), "Satz nicht gespeichert");
    pruefe(await seite.isVisible("#saetze >> text=Meister"), "Satz fehlt");
    await seite.fill("#anfahrt-betrag", "45,50");
    await Promise.all([seite.waitForNavigation(), seite.click("#anfahrt-speichern")]);
    pruefe(await seite.isVisible("text=Anfahrtspauschale für dieses Projekt gespeichert."), "Anfahrt nicht gespeichert");
    await Promise.all([seite.waitForNavigation(), seite.click("#anfahrt-vorgabe")]);
    pruefe(await seite.isVisible("text=Projektpauschale entfernt – es gilt wieder die Vorgabe."), "Vorgabe nicht gesetzt");
    await bild("05-saetze");

    const pdf = path.join(arbeit, "plan.pdf");
    fs.writeFileSync(pdf, "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    await seite.goto(projektUrl + "?tab=notes");
    await seite.fill("#notiz-text", "Gerüst steht ab Montag.");
    await seite.setInputFiles("#notiz-dateien", pdf);
    await Promise.all([seite.waitForNavigation(), seite.click("#notiz-speichern")]);
    pruefe(await seite.isVisible("text=Notiz gespeichert."), "Notiz nicht gespeichert");
    pruefe(await seite.isVisible("text=Gerüst steht ab Montag.") && await seite.isVisible("a >> text=plan.pdf"),
      "Notiz oder Datei fehlt");
    // a further file to the existing note
    const bild2 = path.join(arbeit, "foto.png");
    fs.writeFileSync(bild2, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
    await seite.setInputFiles("form[action$='/dateien'] input[type=file] >> nth=0", bild2);
    await Promise.all([seite.waitForNavigation(), seite.click(".notiz-dateien >> nth=0")]);
    pruefe(await seite.isVisible("text=1 Datei(en) angehängt."), "Datei nicht an die Notiz gehängt");
    pruefe(await seite.isVisible("a >> text=foto.png"), "Datei der Notiz fehlt");
    await seite.goto(projektUrl + "?tab=docs");
    await seite.fill("#dok-titel", "Bauplan");
    await seite.setInputFiles("#dok-datei", pdf);
    await Promise.all([seite.waitForNavigation(), seite.click("#dokument-hochladen")]);
    pruefe(await seite.isVisible("text=Dokument hochgeladen."), "Dokument nicht hochgeladen");
    const [download] = await Promise.all([seite.waitForEvent("download"), seite.click("#dokumente >> text=plan.pdf >> nth=0")]);
    pruefe(download.suggestedFilename() === "plan.pdf", "Download heißt " + download.suggestedFilename());
    await bild("06-dokumente");
  });

  await fall("Projekte: Auswahl abrechnen und Liste", async () => {
    await seite.goto(projektUrl);
    await seite.check("#eintraege tbody tr:has-text('Dachlatten montieren') input[name=entry_ids]");
    await seite.check("#eintraege tbody tr:has-text('Anfahrt Baustelle') input[name=entry_ids]");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#abrechnen-auswahl")]);
    pruefe(await seite.isVisible("text=2 Position(en) in Rechnungsentwurf übernommen."), "Abrechnung ohne Meldung");
    const id = seite.url().match(/invoices\/(\d+)$/)[1];
    pruefe(abfrage(`SELECT count(*) FROM erp_project_entries WHERE billed_document_id = ${id} AND billed = 1;`) === "2",
      "Positionen nicht abgerechnet");
    await bild("07-rechnung");
    await seite.goto(projektUrl);
    pruefe(await seite.isVisible("#eintraege >> text=im Rechnungsentwurf"), "Entwurfsstatus fehlt");

    await seite.goto(basis + "/projects");
    pruefe(await seite.isVisible("#projekt-liste >> text=Dachsanierung Projektweg"), "Projekt nicht in der Liste");
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-liste thead a:has-text('Projekt')")]);
    pruefe(await seite.isVisible("#projekt-liste thead .bi-caret-up-fill"), "kein Pfeil nach oben");
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-liste thead a:has-text('Projekt')")]);
    pruefe(await seite.isVisible("#projekt-liste thead .bi-caret-down-fill"), "kein Pfeil nach unten");
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-status [data-status=archived]")]);
    pruefe(await seite.isVisible("#projekt-leer"), "Archiv nicht leer");
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-status [data-status=all]")]);
    await seite.fill("#projekt-suchfeld", "Projektweg");
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-suchen")]);
    pruefe(await seite.isVisible("#projekt-liste >> text=Dachsanierung Projektweg"), "Suche findet das Projekt nicht");
    await bild("08-liste");
  });

  await fall("Projekte: Meilensteine, Abschlag, Schlussrechnung, Rechnungsseite", async () => {
    const pid = projektUrl.match(/projects\/(\d+)$/)[1];
    sql(db, `UPDATE erp_projects SET budget = 10000 WHERE id = ${pid};`);
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-abrechnung")]);
    await seite.fill("#ms-titel", "Rohbau");
    await seite.fill("#ms-prozent", "30");
    await Promise.all([seite.waitForNavigation(), seite.click("#meilenstein-speichern")]);
    pruefe(await seite.isVisible("#meilensteine >> text=Rohbau"), "Meilenstein fehlt");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#meilensteine .meilenstein-abrechnen")]);
    pruefe(await seite.isVisible("text=Abschlagsrechnung als Entwurf angelegt."), "Abschlag ohne Meldung");
    pruefe(abfrage(`SELECT name FROM document_items WHERE document_id = (SELECT MAX(id) FROM documents WHERE invoice_kind = 'down_payment');`)
      === "1. Abschlagsrechnung", "Ordnungszahl des Abschlags");
    await bild("09-abschlag");
    // a draft down payment blocks the final invoice
    await seite.goto(projektUrl + "/abrechnung");
    await Promise.all([seite.waitForNavigation(), seite.click("#schluss-anlegen")]);
    pruefe(await seite.isVisible("text=Abschlagsrechnung(en) im Entwurf:"), "Entwurf blockiert nicht");
    sql(db, `UPDATE documents SET status = 'cancelled' WHERE invoice_kind = 'down_payment';`);

    // the invoice page takes an open entry of the project into its draft
    await seite.goto(projektUrl + "/entries/new?type=expense");
    await seite.fill("#ef-datum", "2026-03-05");
    await seite.fill("#ef-titel", "Container");
    await seite.fill("#ef-preis", "120");
    await seite.check("#ef-abrechenbar");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    const rechnung = abfrage(`SELECT id FROM documents WHERE project_id = ${pid} AND invoice_kind <> 'down_payment' AND status = 'draft' ORDER BY id LIMIT 1;`);
    await seite.goto(basis + "/betriebe/invoices/" + rechnung);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("form[action$='/bill-project-entries'] button")]);
    pruefe(await seite.isVisible("text=/\\d+ offene Projekt-Positionen? übernommen\\./"), "Übernahme ohne Meldung");
    pruefe(abfrage(`SELECT billed_document_id FROM erp_project_entries WHERE title = 'Container';`) === rechnung,
      "Position nicht reserviert");
    await bild("10-rechnungsseite");

    // a task of the project: created, done, reopened
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForNavigation(), seite.click("#projekt-aufgaben")]);
    await seite.fill("#au-titel", "Gerüst abbauen");
    await Promise.all([seite.waitForNavigation(), seite.click("#aufgabe-anlegen")]);
    pruefe(await seite.isVisible("text=Aufgabe angelegt."), "Aufgabe nicht angelegt");
    await Promise.all([seite.waitForNavigation(), seite.click("#aufgaben .aufgabe-umschalten")]);
    pruefe(await seite.isVisible("#aufgaben s >> text=Gerüst abbauen"), "Aufgabe nicht erledigt");
    await bild("11-aufgaben");

    // the hours statement PDF opens
    const antwort = await seite.request.get(projektUrl + "/stundennachweis.pdf");
    pruefe(antwort.status() === 200 && (await antwort.body()).slice(0, 4).toString() === "%PDF", "Stundennachweis");
  });

  await fall("Projekte: Angebot und Lieferschein als Sammelposition laden", async () => {
    const pid = projektUrl.match(/projects\/(\d+)$/)[1];
    // a final offer and delivery note of the project's customer, and one
    // offer still in draft that must not be offered
    for (const [typ, nr, status] of [["offer", "AN-PRJ-E2E", "open"], ["offer", "AN-PRJ-E2E-ENTWURF", "draft"],
      ["delivery_note", "LS-PRJ-E2E", "open"]])
      sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, customer_id,
        subtotal_net, total_gross, is_locked) SELECT betrieb_id, '${typ}', '${nr}', '2026-03-01', '${status}', customer_id,
        100, 119, ${status === "draft" ? 0 : 1} FROM erp_projects WHERE id = ${pid};`);
    for (const [art, panel, feld, nr, titel] of [["offer", "#angebot-laden", "#al-angebot", "AN-PRJ-E2E", "Angebot AN-PRJ-E2E"],
      ["delivery_note", "#lieferschein-laden", "#al-lieferschein", "LS-PRJ-E2E", "Lieferschein LS-PRJ-E2E"]]) {
      await seite.goto(projektUrl + "/entries/new");
      await seite.selectOption("#ef-art", art);
      pruefe(await seite.isVisible(panel), "Ladefeld nicht sichtbar: " + art);
      const optionen = await seite.$$eval(feld + " option", (l) => l.map((o) => o.textContent));
      pruefe(optionen.some((o) => o.startsWith(nr + " vom 01.03.2026")) && !optionen.some((o) => o.includes("ENTWURF")),
        "Auswahl: " + optionen.join(" | "));
      await seite.selectOption(feld, { label: optionen.find((o) => o.startsWith(nr + " vom")) });
      await Promise.all([seite.waitForURL(projektUrl), seite.click(panel + " button[type=submit]")]);
      pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND title = '${titel}';`) === "1",
        "nicht geladen: " + titel);
    }
    await bild("12-sammelpositionen");
  });
};
