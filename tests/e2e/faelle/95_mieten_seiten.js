// The rental pages in the browser: an article made through its form with
// the first tariff named by the page script, tariffs and items added and
// saved row by row, the rental park's filters and views, the overview's
// filter box and tabs, the contract list's status tabs and filters, and the
// billing page's selection with its sum and the collective billing.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const absenden = async (sel) => Promise.all([seite.waitForNavigation(), seite.click(sel)]);
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ");
  // Days before the server's today: its business day in Berlin, not the
  // runner's UTC date (between midnight in Berlin and in UTC they differ).
  const vor = (n) => t.tagBerlin(-n);
  const bestaetigen = (d) => d.accept();
  seite.on("dialog", bestaetigen);

  await fall("Mietartikel: Formular, erster Tarif, Tarife und Exemplare", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/vermietung/artikel/neu");
    await seite.fill("#ma-nummer", "MIET-E2E-S1");
    await seite.fill("#ma-name", "Gerüst E2E");
    await seite.check("#ma-fuehrung-quantity");
    await seite.fill("#ma-menge", "30");
    await seite.fill("#ma-kaution", "25");
    await seite.selectOption("#ma-tarif-einheit", "week");
    pruefe((await seite.inputValue("#ma-tarif-name")) === "Wochenmiete", "Tarifname folgt nicht: " + (await seite.inputValue("#ma-tarif-name")));
    await seite.fill("#ma-tarif-preis", "12,50");
    await bild("01-neuer-mietartikel");
    await absenden("#ma-speichern");
    pruefe((await flash()).includes("Mietartikel gespeichert."), "Speichern: " + (await flash()));
    const art = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-S1';");
    const tarif = abfrage(`SELECT name || '/' || period_unit || '/' || price_net || '/' || is_default FROM rental_tariffs WHERE article_id = ${art};`);
    pruefe(tarif === "Wochenmiete/week/12.5/1", "erster Tarif: " + tarif);
    pruefe((await seite.textContent("#ma-bestand-verfuegbar")).trim() === "30", "verfügbar: " + (await seite.textContent("#ma-bestand-verfuegbar")));

    // a name typed by hand no longer follows the unit
    await seite.fill("#tarif-neu-name", "Sondertarif");
    await seite.selectOption("#tarif-neu-einheit", "month");
    pruefe((await seite.inputValue("#tarif-neu-name")) === "Sondertarif", "von Hand getippter Name überschrieben");
    // untouched after loading, it follows the unit again
    await seite.goto(basis + "/betriebe/vermietung/artikel/" + art);
    await seite.selectOption("#tarif-neu-einheit", "month");
    pruefe((await seite.inputValue("#tarif-neu-name")) === "Monatsmiete", "neuer Tarif: " + (await seite.inputValue("#tarif-neu-name")));
    await seite.fill("#tarif-neu-preis", "40");
    await absenden("#tarif-neu-speichern");
    pruefe((await flash()).includes("Tarif gespeichert."), "Tarif: " + (await flash()));
    const neu = abfrage(`SELECT id FROM rental_tariffs WHERE article_id = ${art} AND period_unit = 'month';`);
    pruefe(neu !== "", "Monatstarif fehlt: " + abfrage(`SELECT name, period_unit FROM rental_tariffs WHERE article_id = ${art};`));
    await seite.fill(`#tarif-${neu} input[name="preis"]`, "45,5");
    await absenden(`#tarif-speichern-${neu}`);
    pruefe(abfrage(`SELECT price_net FROM rental_tariffs WHERE id = ${neu};`) === "45.5", "Preis nicht geändert");
    await absenden(`#tarif-loeschen-knopf-${neu}`);
    pruefe((await flash()).includes("Tarif gelöscht – laufende Mieten behalten ihren Preis."), "Löschen: " + (await flash()));

    // an article tracked by items: add, change and delete an item
    await seite.goto(basis + "/betriebe/vermietung/artikel/neu");
    await seite.fill("#ma-nummer", "MIET-E2E-S2");
    await seite.fill("#ma-name", "Minibagger E2E");
    await seite.check("#ma-fuehrung-unit");
    await seite.fill("#ma-tarif-preis", "90");
    await absenden("#ma-speichern");
    const bagger = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-S2';");
    await seite.fill("#exemplar-neu-inventar", "MB-E2E-1");
    await seite.fill("#exemplar-neu-serie", "SN-4711");
    await absenden("#exemplar-neu-speichern");
    pruefe((await flash()).includes("Exemplar gespeichert."), "Exemplar: " + (await flash()));
    const ex = abfrage(`SELECT id FROM rental_items WHERE article_id = ${bagger};`);
    pruefe((await seite.textContent(`#exemplar-${ex}`)).includes("im Lager"), "Exemplar nicht im Lager");
    await seite.selectOption(`#exemplar-${ex} select[name="status"]`, "maintenance");
    await seite.fill(`#exemplar-${ex} input[name="seriennummer"]`, "SN-4711");
    await absenden(`#exemplar-speichern-${ex}`);
    pruefe(abfrage(`SELECT status FROM rental_items WHERE id = ${ex};`) === "maintenance", "Status nicht gespeichert");
    await bild("02-exemplare");
    await seite.fill("#exemplar-neu-inventar", "MB-E2E-2");
    await absenden("#exemplar-neu-speichern");
    const ex2 = abfrage(`SELECT id FROM rental_items WHERE article_id = ${bagger} AND inventory_number = 'MB-E2E-2';`);
    await absenden(`#exemplar-loeschen-knopf-${ex2}`);
    pruefe((await flash()).includes("Exemplar gelöscht."), "Exemplar löschen: " + (await flash()));
    await Promise.all([seite.waitForURL(/mietpark/), seite.click("#miete-artikel-zurueck")]);
  });

  await fall("Mietpark: Suche, Führung, Zeitraum, Exemplaransicht", async () => {
    await seite.goto(basis + "/betriebe/vermietung/mietpark");
    await seite.fill("#mp-q", "sn-4711");
    await Promise.all([seite.waitForURL(/q=sn-4711/), seite.click("#mp-pruefen")]);
    pruefe((await seite.textContent("#mp-artikel")).includes("Minibagger E2E"), "Seriennummer nicht gefunden");
    pruefe(!(await seite.textContent("#mp-artikel")).includes("Gerüst E2E"), "Suche filtert nicht");
    await Promise.all([seite.waitForURL(/mietpark$/), seite.click("#mp-zuruecksetzen")]);
    await Promise.all([seite.waitForURL(/fuehrung=quantity/), seite.selectOption("#mp-fuehrung", "quantity")]);
    pruefe(!(await seite.textContent("#mp-artikel")).includes("Minibagger E2E"), "Führung filtert nicht");
    const art = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-S1';");
    await seite.fill("#mp-von", vor(-10));
    // The form posts both fields, so only the typed date tells the new page from the old one.
    await Promise.all([seite.waitForURL(new RegExp("von=" + vor(-10))), seite.click("#mp-pruefen")]);
    pruefe((await seite.textContent(`#mp-frei-${art}`)).includes("30"), "frei im Zeitraum: " + (await seite.textContent(`#mp-frei-${art}`)));
    await seite.fill("#mp-bis", vor(-5));
    await seite.fill("#mp-von", vor(-9));
    await Promise.all([seite.waitForURL(new RegExp("bis=" + vor(-5))), seite.click("#mp-pruefen")]);
    pruefe(await seite.isVisible("#mp-pruefung"), "Ende vor Beginn nicht gemeldet");
    await seite.goto(basis + "/betriebe/vermietung/mietpark");
    await Promise.all([seite.waitForURL(/inaktive=1/), seite.check("#mp-inaktive")]);
    await Promise.all([seite.waitForURL(/frei=1/), seite.check("#mp-frei")]);
    await Promise.all([seite.waitForURL(/ansicht=exemplare/), seite.click("text=Exemplare >> nth=0")]);
    pruefe(await seite.isVisible("#mp-exemplare"), "Exemplaransicht fehlt");
    await bild("03-mietpark-exemplare");
  });

  await fall("Übersicht, Mietvorgänge und Abrechnung", async () => {
    const betrieb = abfrage("SELECT betrieb_id FROM rental_articles WHERE article_number = 'MIET-E2E-S1';");
    const art = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-S1';");
    sql(db, "INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-95', 'Miet Seiten E2E GmbH', 'company');");
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-E2E-95';");
    sql(db, `INSERT INTO rental_contracts (betrieb_id, rental_number, customer_id, status, start_date, planned_end_date, reference)
        VALUES (${betrieb}, 'M-E2E-95A', ${kunde}, 'active', '${vor(3)}', '${vor(1)}', 'Baustelle Nord E2E'),
               (${betrieb}, 'M-E2E-95B', ${kunde}, 'active', '${vor(2)}', NULL, 'Baustelle Süd E2E');`);
    const a = abfrage("SELECT id FROM rental_contracts WHERE rental_number = 'M-E2E-95A';");
    const b = abfrage("SELECT id FROM rental_contracts WHERE rental_number = 'M-E2E-95B';");
    sql(db, `INSERT INTO rental_lines (contract_id, article_id, quantity, tariff_name, period_unit, price_net, start_date, sort_order)
        VALUES (${a}, ${art}, 2, 'Tag', 'day', 5, '${vor(3)}', 1), (${b}, ${art}, 1, 'Tag', 'day', 7, '${vor(2)}', 1);`);

    await seite.goto(basis + "/betriebe/vermietung");
    pruefe((await seite.textContent("#miete-rueckgaben")).includes("M-E2E-95A"), "überfällige Rückgabe fehlt");
    await seite.click("#miete-tab-draussen");
    pruefe(await seite.isVisible("#miete-draussen >> text=M-E2E-95B"), "Wo ist was zeigt den Vorgang nicht");
    await seite.fill("#miete-filter", "m-e2e-95a");
    pruefe(!(await seite.isVisible("#miete-draussen >> text=M-E2E-95B")), "Filterbox blendet nicht aus");
    pruefe(await seite.isVisible("#miete-draussen >> text=M-E2E-95A"), "Filterbox blendet Treffer aus");
    await seite.fill("#miete-filter", "");
    await bild("04-uebersicht");
    await Promise.all([seite.waitForURL(/status=overdue/), seite.click("#miete-zahl-ueberfaellig")]);
    pruefe((await seite.textContent("#mv-liste")).includes("M-E2E-95A"), "überfällig fehlt");
    pruefe(!(await seite.textContent("#mv-liste")).includes("M-E2E-95B"), "nicht überfälliger Vorgang gelistet");

    await seite.goto(basis + "/betriebe/vermietung/vorgaenge");
    await seite.fill("#mv-q", "Süd E2E");
    await Promise.all([seite.waitForURL(/q=/), seite.click("#mv-filtern")]);
    pruefe((await seite.textContent("#mv-liste")).includes("M-E2E-95B"), "Suche nach Referenz");
    pruefe(!(await seite.textContent("#mv-liste")).includes("M-E2E-95A"), "Suche filtert nicht");
    await Promise.all([seite.waitForURL(/status=active/), seite.click(".kh-statusreiter >> text=Ausgegeben")]);
    pruefe(seite.url().includes("q="), "Reiter verliert die Suche: " + seite.url());
    await Promise.all([seite.waitForURL(/offen=1/), seite.check("#mv-offen")]);
    await Promise.all([seite.waitForURL(/vorgaenge\?status=active$/), seite.click("#mv-zuruecksetzen")]);
    await Promise.all([seite.waitForURL(new RegExp("artikel=" + art)), seite.selectOption("#mv-artikel", art)]);
    pruefe((await seite.textContent("#mv-anzahl")).includes("2 Vorgänge"), "Artikelfilter: " + (await seite.textContent("#mv-anzahl")));

    await seite.goto(basis + "/betriebe/vermietung/abrechnung?q=M-E2E-95");
    pruefe(await seite.isChecked(`#mo-${a} input`), "Vorgang nicht angekreuzt");
    const summe = async () => (await seite.textContent("#mo-summe")).replace(/\s+/g, " ").trim();
    pruefe((await summe()) === "61,00 €", "Summe: " + (await summe()));
    await seite.uncheck("#mo-alle");
    pruefe(await seite.isDisabled("#mo-abrechnen"), "Knopf ohne Auswahl nicht gesperrt");
    pruefe((await summe()) === "0,00 €", "Summe ohne Auswahl: " + (await summe()));
    await seite.check(`#mo-${b} input`);
    pruefe((await summe()) === "21,00 €", "Summe einer Zeile: " + (await summe()));
    await bild("05-abrechnung-auswahl");
    await absenden("#mo-abrechnen");
    pruefe((await flash()).includes("1 Rechnungsentwurf/-entwürfe erstellt"), "Abrechnung: " + (await flash()));
    pruefe(seite.url().includes("ansicht=rechnungen"), "nicht zu den Mietrechnungen: " + seite.url());
    pruefe((await seite.textContent("#mr-liste")).includes("M-E2E-95B"), "Mietrechnung fehlt");
    const n = abfrage(`SELECT COUNT(DISTINCT document_id) FROM rental_settlements WHERE contract_id = ${b};`);
    pruefe(n === "1", "Abrechnungen von B: " + n);
    pruefe(abfrage(`SELECT COUNT(*) FROM rental_settlements WHERE contract_id = ${a};`) === "0", "A mit abgerechnet");
    await Promise.all([seite.waitForURL(/rstatus=paid/), seite.selectOption("#mr-status", "paid")]);
    pruefe(!(await seite.textContent("#mr-liste")).includes("M-E2E-95B"), "Statusfilter filtert nicht");
    await Promise.all([seite.waitForURL(/abrechnung$/), seite.click("#miete-reiter-abrechnung")]);
    pruefe(await seite.isVisible("#mo-sammel-jetzt"), "Sammelabrechnung fehlt");
  });

  seite.off("dialog", bestaetigen);
};
