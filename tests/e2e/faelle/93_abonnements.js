// Subscriptions in the browser: a new subscription chosen through the
// customer and product pickers with the live cost preview, the net/gross
// coupling of the custom price, the coupled switches of status, renewal and
// automation; the subscription page billing the current period once (the
// second click warns), all open periods, and the cancellation dialog with
// its extraordinary switch; the list with search, status filter, archive
// tab and collective billing; the invoice page's billing box.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const iso = (d) => d.toISOString().slice(0, 10);
  const heute = iso(new Date());
  const vorMonaten = (n) => {
    const d = new Date();
    return iso(new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - n, 1)));
  };

  verkaeuferStammdaten();
  const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  sql(db, `INSERT INTO customers (customer_number, company_name, type, email) VALUES
      ('K-E2E-93', 'Abo Kundschaft Weber KG', 'company', 'weber@example.org');
    INSERT INTO subscription_products (betrieb_id, article_number, name, price_net, tax_rate, billing_period, notice_period_days, is_active)
      VALUES (${betrieb}, 'ABO-E2E-1', 'Wartungsvertrag E2E', 100, 19, 'month', 30, 1);`);
  const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-E2E-93';");
  const produkt = abfrage("SELECT id FROM subscription_products WHERE article_number = 'ABO-E2E-1';");
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ");
  const dialoge = [];
  const wache = (d) => { dialoge.push(d.message()); d.accept(); };
  let abo = "";

  await fall("Abos: anlegen mit Auswahl, Vorschau und Preisfeldern", async () => {
    await anmelden("admin", ADMIN_PW);
    seite.on("dialog", wache);
    await seite.goto(`${basis}/subscriptions`);
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-neu")]);
    await seite.fill("#abo-kunde", "Kundschaft Weber");
    await seite.click("#abo-kunde-wahl .search-results li >> text=Abo Kundschaft Weber KG");
    pruefe((await seite.inputValue("#abo-kunde-id")) === kunde, "Kunde nicht gewählt");
    await seite.fill("#abo-produkt", "Wartungsvertrag");
    await seite.click("#abo-produkt-wahl .search-results li >> text=Wartungsvertrag E2E");
    pruefe((await seite.inputValue("#abo-produkt-id")) === produkt, "Produkt nicht gewählt");
    // Two months ago on today's day (at most the 28th): three periods are due,
    // whatever the day. From the first of a month, the last day of a month
    // brings the next month's period as well (due the day before it starts).
    const d = new Date();
    await seite.fill("#abo-start", iso(new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - 2, Math.min(d.getUTCDate(), 28)))));
    await seite.fill("#abo-menge", "2");
    await seite.waitForFunction(() => document.querySelector("#abo-kosten-inhalt").textContent.includes("238,00"));
    pruefe((await seite.textContent("#abo-erster-zeitraum")).includes("Erster Zeitraum: "), "kein erster Zeitraum");
    pruefe((await seite.textContent("#abo-kosten-inhalt")).includes("Kündigungsfrist 30 Tage zum Zeitraumende"),
      "Frist fehlt");
    await seite.selectOption("#abo-rhythmus", "quarter");
    await seite.waitForFunction(() => document.querySelector("#abo-kosten-inhalt").textContent.includes("umgerechnet"));
    await seite.selectOption("#abo-rhythmus", "");
    // The custom price: net and gross in step at 19 %.
    await seite.check("#abo-eigener-preis");
    pruefe(await seite.isVisible("#abo-preis-netto"), "Preisfeld verborgen");
    await seite.fill("#abo-preis-netto", "100");
    pruefe((await seite.inputValue("#abo-preis-brutto")) === "119,00", "brutto: " + (await seite.inputValue("#abo-preis-brutto")));
    await seite.fill("#abo-preis-brutto", "119");
    pruefe((await seite.inputValue("#abo-preis-netto")) === "100,0000", "netto: " + (await seite.inputValue("#abo-preis-netto")));
    await seite.uncheck("#abo-eigener-preis");
    // Cancelled: no renewal; back: the box is free again, unticked.
    await seite.selectOption("#abo-status-wahl", "gekuendigt");
    pruefe(await seite.isDisabled("#abo-verlaengern"), "Verlängerung nicht gesperrt");
    pruefe(!(await seite.isChecked("#abo-verlaengern")), "Verlängerung noch an");
    await seite.selectOption("#abo-status-wahl", "aktiv");
    pruefe(!(await seite.isDisabled("#abo-verlaengern")), "Verlängerung gesperrt");
    await seite.check("#abo-verlaengern");
    await seite.check("#abo-auto-send");
    pruefe(await seite.isChecked("#abo-auto-billing"), "Versand ohne Abrechnung");
    await seite.uncheck("#abo-auto-billing");
    pruefe(!(await seite.isChecked("#abo-auto-send")), "Versand ohne Abrechnung geblieben");
    // Direct debit without mandate: the warning shows.
    if (await seite.locator("#abo-zahlart option[value=direct_debit]").count()) {
      await seite.selectOption("#abo-zahlart", "direct_debit");
      pruefe(await seite.isVisible("#abo-sepa-warnung"), "SEPA-Warnung fehlt");
      await seite.selectOption("#abo-zahlart", "bank_transfer");
      pruefe(!(await seite.isVisible("#abo-sepa-warnung")), "SEPA-Warnung bleibt");
    }
    await seite.selectOption("#abo-vorlauf", "0");
    await seite.selectOption("#abo-trigger", "invoice");
    await seite.fill("#abo-bestellt", heute);
    await seite.fill("#abo-ende", "");
    await seite.fill("#abo-notizen", "aus dem Browser");
    await bild("01-abo-formular");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-speichern")]);
    abo = abfrage("SELECT id FROM subscriptions WHERE customer_id = " + kunde + ";");
    pruefe(abo !== "", "Abo nicht angelegt");
    pruefe((await flash()).includes(" angelegt."), "Meldung: " + (await flash()));
    const werte = abfrage(`SELECT (quantity = 2) || '|' || notes || '|' || auto_renew FROM subscriptions WHERE id = ${abo};`);
    pruefe(werte === "1|aus dem Browser|1", "Werte falsch: " + werte);
  });

  await fall("Abos: abrechnen, offene Zeiträume, kündigen", async () => {
    await seite.goto(`${basis}/subscriptions/${abo}/edit`);
    pruefe((await seite.textContent("#abo-kosten-inhalt")).includes("Wartungsvertrag E2E"), "Kostenbox leer");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-abrechnen")]);
    pruefe(seite.url().includes("/betriebe/invoices/"), "nicht zur Rechnung: " + seite.url());
    pruefe((await flash()).includes("Rechnungsentwurf erstellt. Bitte prüfen und finalisieren."), "Meldung fehlt");
    await seite.goto(`${basis}/subscriptions/${abo}/edit`);
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-abrechnen")]);
    pruefe((await flash()).includes("Für diesen Zeitraum existiert bereits eine Rechnung."), "zweiter Klick: " + (await flash()));
    if (await seite.locator("#abo-alle-offenen").count()) {
      await seite.click("#abo-offene-liste > summary");
      await Promise.all([seite.waitForNavigation(), seite.click("#abo-alle-offenen")]);
      pruefe(dialoge.some((d) => d.includes("in EINEM Rechnungsentwurf zusammenfassen?")), "keine Rückfrage");
      pruefe((await flash()).includes("Rechnungsentwurf mit "), "Sammelmeldung: " + (await flash()));
      await seite.goto(`${basis}/subscriptions/${abo}/edit`);
    }
    const zeilen = abfrage(`SELECT COUNT(*) FROM subscription_invoice_items WHERE subscription_id = ${abo};`);
    pruefe(zeilen === "3", "abgerechnete Zeiträume: " + zeilen);
    await seite.click("#abo-kuendigen-knopf");
    await seite.waitForSelector("#abo-kuendigen.show");
    await seite.check("#abo-ausserordentlich");
    pruefe(await seite.isDisabled("#abo-kuendigung-zum"), "Auswahl nicht gesperrt");
    pruefe(await seite.isVisible("#abo-frei-datum"), "freies Datum verborgen");
    await seite.fill("#abo-frei-datum", vorMonaten(1));
    pruefe(await seite.isVisible("#abo-kuendigung-warnung"), "Warnung zum abgerechneten Zeitraum fehlt");
    await seite.uncheck("#abo-ausserordentlich");
    pruefe(!(await seite.isDisabled("#abo-kuendigung-zum")), "Auswahl gesperrt");
    await seite.fill("#abo-grund", "Umzug");
    await bild("02-abo-kuendigung");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-kuendigung-speichern")]);
    pruefe((await flash()).includes("Abo gekündigt. Es läuft zum "), "Kündigung: " + (await flash()));
    pruefe(abfrage(`SELECT status FROM subscriptions WHERE id = ${abo};`) === "gekuendigt", "nicht gekündigt");
    await bild("03-abo-seite");
  });

  await fall("Abos: Liste, Suche, Archiv und Sammelabrechnung", async () => {
    sql(db, `INSERT INTO subscriptions (betrieb_id, subscription_number, customer_id, product_id, start_date, end_date, status, auto_renew)
      VALUES (${betrieb}, 'A-E2E-NEU', ${kunde}, ${produkt}, '${vorMonaten(0)}', '${vorMonaten(0)}', 'aktiv', 1);`);
    await seite.goto(`${basis}/subscriptions`);
    pruefe(await seite.isVisible("text=A-E2E-NEU"), "neues Abo fehlt");
    await seite.fill("#abo-q", "e2e-neu");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-suchen")]);
    pruefe((await seite.locator("#abo-tabelle tbody tr").count()) === 1, "Suche findet nicht genau eins");
    await Promise.all([seite.waitForNavigation(), seite.selectOption("#abo-status", "pausiert")]);
    pruefe(await seite.isVisible("#abo-leer"), "Statusfilter wirkt nicht");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-reiter-archiv")]);
    pruefe(await seite.isVisible(`#abo-zeile-${abo}`), "gekündigtes Abo nicht im Archiv");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-reiter-laufend")]);
    await bild("04-abo-liste");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-unabgerechnet-abrechnen")]);
    pruefe(dialoge.some((d) => d.includes("noch nie abgerechneten Abos jetzt")), "keine Rückfrage");
    pruefe((await flash()).includes("noch nie abgerechnete(s) Abo(s) abgerechnet"), "Sammel: " + (await flash()));
    await seite.goto(`${basis}/subscriptions`);
    pruefe(await seite.isVisible("#abo-export"), "Export-Knopf fehlt");
    pruefe(await seite.isVisible("#abo-produkte"), "Produkte-Knopf fehlt");
  });

  await fall("Abos: Abrechnungsbox der Rechnung", async () => {
    sql(db, `INSERT INTO subscriptions (betrieb_id, subscription_number, customer_id, product_id, start_date, end_date, status, auto_renew)
        VALUES (${betrieb}, 'A-E2E-BOX', ${kunde}, ${produkt}, '${vorMonaten(1)}', '${vorMonaten(1)}', 'aktiv', 1);
      INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked)
        VALUES (${betrieb}, 'invoice', 'ENTWURF-E2E-93', '${heute}', ${kunde}, 'draft', 0);`);
    const box = abfrage("SELECT id FROM subscriptions WHERE subscription_number = 'A-E2E-BOX';");
    const doc = abfrage("SELECT id FROM documents WHERE document_number = 'ENTWURF-E2E-93';");
    await seite.goto(`${basis}/betriebe/invoices/${doc}`);
    await seite.check(`#abo-${box}`);
    await bild("05-rechnung-abobox");
    await Promise.all([seite.waitForNavigation(), seite.click("#abrechenbar-box button[type=submit]")]);
    pruefe((await flash()).includes("Abo-Position(en) in die Rechnung übernommen."), "Box: " + (await flash()));
    const n = abfrage(`SELECT COUNT(*) FROM subscription_invoice_items WHERE subscription_id = ${box} AND document_id = ${doc};`);
    pruefe(+n >= 1, "keine Abo-Zeile in der Rechnung");
    // The plan of a line that sells a subscription product.
    sql(db, `INSERT INTO document_items (document_id, position, sku, name, quantity, unit_price_net, subscription_plan)
      VALUES (${doc}, 99, 'ABO-E2E-1', 'Wartungsvertrag E2E', 1, 100, '{"notes":"alt","auto_renew":false}');`);
    const item = abfrage(`SELECT id FROM document_items WHERE document_id = ${doc} AND position = 99;`);
    await seite.goto(`${basis}/betriebe/invoices/${doc}`);
    await seite.click(`#abo-plan-${item}`);
    await seite.waitForSelector("#abo-plan-dialog.show");
    pruefe((await seite.inputValue("#abo-plan-notiz")) === "alt" && (await seite.inputValue("#abo-plan-verl")) === "0",
      "Dialog nicht aus dem Plan gefüllt");
    await seite.fill("#abo-plan-start", heute);
    await seite.selectOption("#abo-plan-rhythmus", "quarter");
    await seite.selectOption("#abo-plan-trigger", "either");
    await seite.selectOption("#abo-plan-verl", "1");
    await seite.fill("#abo-plan-preis", "1.234,5");
    await seite.fill("#abo-plan-notiz", "neu");
    await seite.fill("#abo-plan-ende", "");
    await bild("06-abo-plan");
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-plan-speichern")]);
    pruefe((await flash()).includes("Abo-Angaben gespeichert."), "Plan: " + (await flash()));
    const plan = JSON.parse(abfrage(`SELECT subscription_plan FROM document_items WHERE id = ${item};`));
    pruefe(plan.billing_period === "quarter" && plan.auto_renew === true && plan.price_net === 1234.5 &&
      plan.notes === "neu" && plan.activation_trigger === "either" && plan.start_date === heute, "Plan: " + JSON.stringify(plan));
  });

  await fall("Abos: Produkte, Kategorien und Preiskopplung", async () => {
    await seite.goto(`${basis}/subscriptions/categories`);
    await seite.fill("#ak-name", "Wartung E2E");
    await seite.fill("#ak-sort", "3");
    await Promise.all([seite.waitForNavigation(), seite.click("#ak-speichern")]);
    pruefe((await flash()).includes("Kategorie angelegt."), "Kategorie: " + (await flash()));
    const kat = abfrage("SELECT id FROM subscription_product_categories WHERE name = 'Wartung E2E';");
    await Promise.all([seite.waitForNavigation(), seite.click(`#ak-bearbeiten-${kat}`)]);
    await seite.fill("#ak-name", "Wartung E2E+");
    await Promise.all([seite.waitForNavigation(), seite.click("#ak-speichern")]);
    pruefe((await flash()).includes("Kategorie aktualisiert."), "umbenannt: " + (await flash()));
    await Promise.all([seite.waitForNavigation(), seite.click("#ak-bearbeiten-" + kat)]);
    await Promise.all([seite.waitForNavigation(), seite.click("#ak-abbrechen")]);
    await bild("06-abo-kategorien");
    await Promise.all([seite.waitForNavigation(), seite.click("#ak-produkte")]);
    await Promise.all([seite.waitForNavigation(), seite.click("#ap-neu")]);
    await seite.fill("#ap-name", "Cloud E2E");
    await seite.fill("#ap-satz", "19");
    await seite.fill("#ap-netto", "100");
    pruefe((await seite.inputValue("#ap-brutto")) === "119,00", "brutto: " + (await seite.inputValue("#ap-brutto")));
    await seite.fill("#ap-brutto", "59,5");
    pruefe((await seite.inputValue("#ap-netto")) === "50,0000", "netto: " + (await seite.inputValue("#ap-netto")));
    pruefe((await seite.textContent("#ap-hochrechnung")).includes("600,00 € im Jahr"), "Hochrechnung");
    const satz = await seite.locator("#ap-satzwahl option").nth(1).getAttribute("value");
    if (satz) {
      await seite.selectOption("#ap-satzwahl", satz);
      pruefe(await seite.locator("#ap-satz[readonly]").count() === 1, "Satz nicht gesperrt");
      await seite.selectOption("#ap-satzwahl", "");
      await seite.fill("#ap-satz", "19");
    }
    pruefe(!(await seite.isVisible("#ap-tag")), "Tagesfeld sichtbar");
    await seite.selectOption("#ap-regel", "day_of_month");
    await seite.fill("#ap-tag", "15");
    await seite.selectOption("#ap-periode", "quarter");
    await seite.fill("#ap-mindest", "4");
    await seite.fill("#ap-frist", "30");
    await seite.selectOption("#ap-kat", kat);
    await seite.fill("#ap-kurz", "Kurz");
    await seite.fill("#ap-beschreibung", "Intern");
    await seite.check("#ap-einmalig");
    await seite.uncheck("#ap-einmalig");
    await bild("07-abo-produkt");
    await Promise.all([seite.waitForNavigation(), seite.click("#ap-speichern")]);
    pruefe((await flash()).includes("Abo-Produkt angelegt."), "Produkt: " + (await flash()));
    const neu = abfrage("SELECT id FROM subscription_products WHERE name = 'Cloud E2E';");
    await seite.fill("#ap-suche", "cloud");
    pruefe(!(await seite.isVisible(`#ap-zeile-${produkt}`)) && (await seite.isVisible(`#ap-zeile-${neu}`)), "Suche");
    await seite.fill("#ap-suche", "");
    await seite.selectOption("#ap-kategorie", kat);
    pruefe(!(await seite.isVisible(`#ap-zeile-${produkt}`)), "Kategoriefilter");
    await seite.selectOption("#ap-kategorie", "");
    await seite.click("#ap-tabelle th >> text=Preis netto");
    await Promise.all([seite.waitForNavigation(), seite.click(`#ap-kopieren-${neu}`)]);
    pruefe((await flash()).includes("Abo-Produkt dupliziert."), "Kopie: " + (await flash()));
    await seite.click("#ap-reiter-kunden");
    await seite.click("#ap-reiter-stamm");
    await Promise.all([seite.waitForNavigation(), seite.click("#ap-speichern")]);
    const kopie = abfrage("SELECT id FROM subscription_products WHERE name = 'Cloud E2E (Kopie)';");
    await Promise.all([seite.waitForNavigation(), seite.click(`#ap-loeschen-${kopie}`)]);
    pruefe((await flash()).includes("Abo-Produkt gelöscht."), "gelöscht: " + (await flash()));
    await Promise.all([seite.waitForNavigation(), seite.click("#ap-kategorien")]);
    await Promise.all([seite.waitForNavigation(), seite.click(`#ak-loeschen-${kat}`)]);
    pruefe(dialoge.some((d) => d.includes("verlieren nur die Zuordnung")), "keine Rückfrage zur Kategorie");
  });

  await fall("Abos: Export mit Vorlagen und Vorschau", async () => {
    await seite.goto(`${basis}/subscriptions`);
    await Promise.all([seite.waitForNavigation(), seite.click("#abo-export")]);
    await seite.waitForFunction(() => /Zeile/.test(document.querySelector("#ax-status").textContent));
    await seite.click("#ax-keine");
    pruefe((await seite.textContent("#ax-status")).includes("Bitte mindestens ein Tabellenblatt wählen."), "leer: " + (await seite.textContent("#ax-status")) + " / " + (await seite.$$eval("input[name=blatt]:checked", (l) => l.length)));
    pruefe(await seite.isDisabled("#ax-laden"), "Knopf frei ohne Blatt: " + (await seite.textContent("#ax-status")));
    for (const v of ["versandliste", "etiketten", "serienbrief", "stand", "kuendigungen", "umsatz"]) await seite.click(`#ax-v-${v}`);
    const blaetter = await seite.$$eval("input[name=blatt]:checked", (l) => l.map((c) => c.value).join(","));
    pruefe(blaetter === "abos,produkte,kategorien,kennzahlen", "Vorlage Umsatz: " + blaetter);
    await seite.click("#ax-nur-laufende");
    await seite.fill("#ax-produkte-filter", "wartung");
    await seite.fill("#ax-kunden-filter", "weber");
    await seite.fill("#ax-q", "A-");
    await seite.waitForFunction(() => /Tabellenblätter gewählt – \d+ Zeile/.test(document.querySelector("#ax-status").textContent),
      null, { timeout: 5000 }).catch(() => {});
    const zeile = await seite.textContent("#ax-status");
    pruefe(/Tabellenblätter gewählt – \d+ Zeile/.test(zeile), "Status: " + zeile);
    pruefe(await seite.isVisible("#ax-spalten") && !(await seite.isVisible("#ax-versand")), "Karten falsch");
    await bild("08-abo-export");
    const [download] = await Promise.all([seite.waitForEvent("download"), seite.click("#ax-laden")]);
    pruefe(download.suggestedFilename().startsWith("abo-export_"), "Dateiname: " + download.suggestedFilename());
    await seite.goto(`${basis}/subscriptions/export`);
    pruefe(await seite.isVisible("#ax-letzte"), "letzte Einstellungen fehlt");
    await seite.click("#ax-letzte");
    pruefe(await seite.isChecked("#ax-blatt-kennzahlen"), "letzte Einstellungen nicht übernommen");
    await seite.click("#ax-reset");
    await seite.click("#ax-alle");
    seite.off("dialog", wache);
  });
};
