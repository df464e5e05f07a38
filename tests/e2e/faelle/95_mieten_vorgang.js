// A rental contract in the browser: the new-contract form fills its rows
// from the article data and proposes the deposit, the contract is created
// and issued, its tabs keep their place, lines are added and removed, the
// header is saved, the return bills into a draft, and a reservation is
// cancelled and deleted.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const absenden = async (sel) => Promise.all([seite.waitForNavigation(), seite.click(sel)]);
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ");
  const bestaetigen = (d) => d.accept();
  seite.on("dialog", bestaetigen);

  const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  sql(db, `INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-95V', 'Vorgang E2E KG', 'company');
    INSERT INTO rental_articles (betrieb_id, article_number, name, tracking, quantity_total, deposit)
      VALUES (${betrieb}, 'MIET-E2E-V1', 'Schalung E2E', 'quantity', 100, 15),
             (${betrieb}, 'MIET-E2E-V2', 'Rüttler E2E', 'unit', 0, 200);`);
  const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-E2E-95V';");
  const menge = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-V1';");
  const stueck = abfrage("SELECT id FROM rental_articles WHERE article_number = 'MIET-E2E-V2';");
  sql(db, `INSERT INTO rental_tariffs (article_id, name, period_unit, price_net, min_periods, is_default, sort_order)
      VALUES (${menge}, 'Tagesmiete', 'day', 2, 1, 1, 0), (${stueck}, 'Tagesmiete', 'day', 35, 1, 1, 0), (${stueck}, 'Wochenmiete', 'week', 150, 1, 0, 1);
    INSERT INTO rental_items (article_id, inventory_number, status) VALUES (${stueck}, 'RT-E2E-1', 'available'), (${stueck}, 'RT-E2E-2', 'available');`);
  // The deposit needs its accounts and a fiscal year of today.
  const jahr = new Date().getFullYear();
  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key) VALUES
      ('1000', 'Kasse', 'asset', 'cash'), ('1734', 'Erhaltene Kautionen', 'liability', 'other_payables'),
      ('2700', 'Sonstige Erträge', 'revenue', NULL);
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');`);

  await fall("Mietvorgang: Formular, Zeilen aus den Artikeldaten, Kautionsvorschlag", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(`${basis}/betriebe/vermietung/neu?customer_id=${kunde}&artikel=${menge}`);
    pruefe((await seite.inputValue("#mn-kunde")) === "Vorgang E2E KG", "Kunde nicht vorbelegt");
    const zeile = (n) => seite.locator("[data-miete-zeile-form]").nth(n);
    pruefe(await zeile(0).locator("[data-miete-menge]").isVisible(), "Mengenfeld fehlt bei Mengenartikel");
    pruefe(!(await zeile(0).locator("[data-miete-exemplar]").isVisible()), "Exemplarwahl bei Mengenartikel");
    await zeile(0).locator("[data-miete-menge]").fill("4");
    pruefe((await seite.inputValue("#mn-kaution")) === "60,00", "Kaution 4 × 15: " + (await seite.inputValue("#mn-kaution")));
    await zeile(1).locator("[data-miete-artikel]").selectOption(stueck);
    const exemplare = await zeile(1).locator("[data-miete-exemplar] option").allTextContents();
    pruefe(exemplare.includes("RT-E2E-1") && exemplare.includes("RT-E2E-2"), "Exemplare: " + exemplare.join("|"));
    const tarife = await zeile(1).locator("[data-miete-tarif] option").allTextContents();
    pruefe(tarife.length === 3, "Tarife: " + tarife.join("|"));
    await zeile(1).locator("[data-miete-exemplar]").selectOption({ label: "RT-E2E-2" });
    pruefe((await seite.inputValue("#mn-kaution")) === "260,00", "Kaution mit Exemplar: " + (await seite.inputValue("#mn-kaution")));
    await seite.uncheck("#mn-kaution-aktiv");
    pruefe(await seite.isDisabled("#mn-kaution"), "Kaution nicht gesperrt");
    await seite.check("#mn-kaution-aktiv");
    await seite.selectOption("#mn-abrechnung", "manual");
    pruefe((await seite.textContent("#mn-abrechnung-hilfe")).trim() !== "", "keine Hilfe zur Abrechnungsart");
    await seite.fill("#mn-referenz", "Halle E2E");
    await bild("01-neuer-vorgang");
    await absenden("#mn-ausgeben");
    pruefe((await flash()).includes("Mietvorgang angelegt und ausgegeben."), "Anlegen: " + (await flash()));
    const v = abfrage("SELECT id FROM rental_contracts WHERE reference = 'Halle E2E';");
    const daten = abfrage(`SELECT status || '/' || deposit_amount FROM rental_contracts WHERE id = ${v};`);
    pruefe(daten === "active/260", "Vorgang: " + daten);
    const item = abfrage(`SELECT i.inventory_number FROM rental_lines l JOIN rental_items i ON i.id = l.item_id WHERE l.contract_id = ${v};`);
    pruefe(item === "RT-E2E-2", "Exemplar: " + item);
  });

  await fall("Mietvorgang: Reiter, Position, Daten, Rückgabe mit Abrechnung", async () => {
    const v = abfrage("SELECT id FROM rental_contracts WHERE reference = 'Halle E2E';");
    // The page is already shown after the create, so this only changes the hash.
    await seite.goto(`${basis}/betriebe/vermietung/${v}#daten`);
    const reiterOffen = await seite.waitForSelector("#mv-k-referenz", { state: "visible", timeout: 5000 }).then(() => true, () => false);
    pruefe(reiterOffen, "Reiter aus der Adresse nicht geöffnet");
    await seite.fill("#mv-k-notizen", "Anlieferung Tor 3");
    await absenden("#mv-k-speichern");
    pruefe((await flash()).includes("Gespeichert."), "Daten: " + (await flash()));
    pruefe(seite.url().endsWith("#daten") && (await seite.isVisible("#mv-k-notizen")), "nicht zurück im Reiter: " + seite.url());
    pruefe(abfrage(`SELECT notes FROM rental_contracts WHERE id = ${v};`) === "Anlieferung Tor 3", "Notiz nicht gespeichert");

    await seite.click("#mv-tab-artikel");
    pruefe(seite.url().endsWith("#artikel"), "Reiter nicht in der Adresse: " + seite.url());
    const form = seite.locator("#mv-position-form [data-miete-zeile-form]");
    await form.locator("[data-miete-artikel]").selectOption(stueck);
    await absenden("#mv-position-hinzufuegen");
    pruefe((await flash()).includes("1 Position(en) hinzugefügt."), "Position: " + (await flash()));
    const neu = abfrage(`SELECT l.id FROM rental_lines l JOIN rental_items i ON i.id = l.item_id WHERE l.contract_id = ${v} AND i.inventory_number = 'RT-E2E-1';`);
    pruefe(neu !== "", "neue Position fehlt");
    await absenden(`#pos-entfernen-knopf-${neu}`);
    pruefe((await flash()).includes("Die Position ist ausgegeben"), "ausgegebene Position entfernt: " + (await flash()));

    await seite.click("#mv-tab-abrechnung");
    pruefe(await seite.isEnabled("#mv-abrechnen"), "Abrechnen gesperrt");
    await bild("02-vorgang-abrechnung");
    await seite.click("#mv-tab-artikel");
    await seite.check(`#pos-${neu} input[name="line_ids[]"]`);
    await absenden("#mv-alles-zurueck");
    pruefe((await flash()).includes("Rückgabe gebucht und Rechnungsentwurf erstellt"), "Rückgabe: " + (await flash()));
    pruefe(/\/betriebe\/invoices\/\d+/.test(seite.url()), "nicht zur Rechnung: " + seite.url());
    const offen = abfrage(`SELECT COUNT(*) FROM rental_lines WHERE contract_id = ${v} AND returned_date IS NULL;`);
    pruefe(offen === "0", "nicht alles zurück: " + offen);
    await seite.goto(`${basis}/betriebe/vermietung/${v}#abrechnung`);
    pruefe(await seite.isVisible("#mv-alles-abgerechnet"), "Vorschau nach der Abrechnung nicht leer");
  });

  await fall("Mietvorgang: Kaution erhalten, Felder je Art, zurückzahlen, stornieren", async () => {
    const v = abfrage("SELECT id FROM rental_contracts WHERE reference = 'Halle E2E';");
    await seite.goto(`${basis}/betriebe/vermietung/${v}`);
    await seite.click("#mv-tab-kaution");
    await seite.waitForSelector("#mv-kaution-form", { state: "visible" });
    const arten = await seite.locator("#mv-kaution-art option").evaluateAll((o) => o.map((x) => x.value));
    pruefe(arten.join() === "received", "ohne Guthaben nur erhalten: " + arten.join());
    const vorschlag = await seite.inputValue("#mv-kaution-betrag");
    pruefe(Number(vorschlag.replace(".", "").replace(",", ".")) === 260, "Betrag nicht aus der Vereinbarung: " + vorschlag);
    pruefe(await seite.isVisible("#mv-kaution-geld") && !(await seite.isVisible("#mv-kaution-rechnung")), "Felder für erhalten");
    const kasse = abfrage("SELECT id FROM chart_of_accounts WHERE account_number = '1000';");
    await seite.selectOption("#mv-kaution-geld", kasse);
    await seite.fill("#mv-kaution-notiz", "bar bei Ausgabe E2E");
    await absenden("#mv-kaution-buchen");
    pruefe((await flash()).includes("Kaution gebucht: erhalten 260,00 €."), "Kaution: " + (await flash()));
    pruefe(seite.url().endsWith("#kaution"), "nicht zurück im Reiter: " + seite.url());
    const gebucht = abfrage(`SELECT k.amount || '/' || b.source_type FROM rental_deposit_bookings k JOIN bookings b ON b.id = k.booking_id WHERE k.contract_id = ${v};`);
    pruefe(gebucht === "260/rental_deposit", "Kautionsbuchung: " + gebucht);

    await seite.selectOption("#mv-kaution-art", "retained");
    pruefe(await seite.isVisible("#mv-kaution-ertrag") && !(await seite.isVisible("#mv-kaution-geld")), "Felder für einbehalten");
    pruefe((await seite.getAttribute("#mv-kaution-ertrag", "name")) === "konto_id" && !(await seite.getAttribute("#mv-kaution-geld", "name")),
      "Kontowahl für einbehalten nicht benannt");
    await seite.selectOption("#mv-kaution-art", "offset");
    pruefe(await seite.isVisible("#mv-kaution-rechnung") && !(await seite.isVisible("#mv-kaution-ertrag")), "Felder für verrechnen");
    await seite.selectOption("#mv-kaution-art", "refunded");
    pruefe((await seite.getAttribute("#mv-kaution-geld", "name")) === "konto_id", "Geldkonto für zurückgezahlt nicht benannt");
    await seite.selectOption("#mv-kaution-geld", kasse);
    await absenden("#mv-kaution-buchen");
    pruefe((await flash()).includes("Kaution gebucht: zurückgezahlt 260,00 €."), "Rückzahlung: " + (await flash()));
    pruefe(abfrage(`SELECT deposit_status FROM rental_contracts WHERE id = ${v};`) === "returned", "Kautionsstatus nicht zurückgezahlt");
    await bild("02b-kaution");

    const zurueck = abfrage(`SELECT id FROM rental_deposit_bookings WHERE contract_id = ${v} AND kind = 'refunded';`);
    await absenden(`#kaution-storno-${zurueck}`);
    pruefe((await flash()).includes("Kautionsbuchung storniert."), "Storno: " + (await flash()));
    pruefe(await seite.locator(`#kaution-zeile-${zurueck}.text-decoration-line-through`).count() === 1, "stornierte Buchung nicht durchgestrichen");
    pruefe((await seite.textContent("#mv-kaution-stand")).includes("Gehalten: 260,00 €"), "Guthaben nach dem Storno");
  });

  await fall("Mietvorgang: Protokoll und Lieferschein, Einstellungen", async () => {
    const v = abfrage("SELECT id FROM rental_contracts WHERE reference = 'Halle E2E';");
    await seite.goto(`${basis}/betriebe/vermietung/${v}#dokumente`);
    const link = await seite.getAttribute("#mv-uebergabe", "href");
    const antwort = await seite.request.get(basis + link);
    pruefe(antwort.status() === 200 && antwort.headers()["content-type"] === "application/pdf", "Protokoll: " + antwort.status());
    pruefe((await antwort.body()).slice(0, 5).toString() === "%PDF-", "kein PDF");
    // the delivery note of a reservation (the contract above is back already)
    await seite.goto(`${basis}/betriebe/vermietung/neu?customer_id=${kunde}&artikel=${menge}`);
    await seite.fill("#mn-referenz", "Lieferschein E2E");
    await absenden("#mn-reservieren");
    await seite.click("#mv-tab-dokumente");
    await absenden("#mv-lieferschein");
    pruefe((await flash()).includes("Lieferschein-Entwurf erstellt."), "Lieferschein: " + (await flash()));
    pruefe(/\/betriebe\/delivery-notes\/\d+/.test(seite.url()), "nicht zum Lieferschein: " + seite.url());

    await seite.goto(`${basis}/betriebe/vermietung/einstellungen`);
    await seite.selectOption("#me-takt", "weekly");
    pruefe(await seite.isVisible("#me-wochentag") && !(await seite.isVisible("#me-monatstag")), "Wochentag nicht gezeigt");
    await seite.selectOption("#me-takt", "monthly");
    pruefe(await seite.isVisible("#me-monatstag") && !(await seite.isVisible("#me-wochentag")), "Monatstag nicht gezeigt");
    await seite.fill("#me-monatstag", "15");
    await seite.check("#me-versenden");
    await bild("03-einstellungen");
    await absenden("#me-speichern");
    pruefe((await flash()).includes("Einstellungen der Vermietung gespeichert."), "Einstellungen: " + (await flash()));
    const gespeichert = abfrage(`SELECT auto_interval || '/' || auto_day || '/' || auto_send FROM rental_settings WHERE betrieb_id = ${betrieb};`);
    pruefe(gespeichert === "monthly/15/1", "gespeichert: " + gespeichert);
    pruefe(await seite.isVisible("#me-naechster"), "nächster Lauf fehlt");
    await seite.selectOption("#me-takt", "off");
    await seite.uncheck("#me-versenden");
    await absenden("#me-speichern");
    pruefe(abfrage(`SELECT auto_interval FROM rental_settings WHERE betrieb_id = ${betrieb};`) === "off", "nicht zurückgestellt");
  });

  await fall("Mietvorgang: Reservierung ausgeben, stornieren, löschen", async () => {
    await seite.goto(`${basis}/betriebe/vermietung/neu?customer_id=${kunde}&artikel=${menge}`);
    await seite.fill("#mn-referenz", "Reserviert E2E");
    await absenden("#mn-reservieren");
    pruefe((await flash()).includes("Mietvorgang angelegt (reserviert)."), "Reservieren: " + (await flash()));
    const r = abfrage("SELECT id FROM rental_contracts WHERE reference = 'Reserviert E2E';");
    await absenden("#mv-stornieren");
    pruefe((await flash()).includes("Mietvorgang storniert."), "Storno: " + (await flash()));
    const nummer = abfrage(`SELECT rental_number FROM rental_contracts WHERE id = ${r};`);
    await absenden("#mv-loeschen");
    pruefe((await flash()).includes(`Mietvorgang ${nummer} gelöscht.`), "Löschen: " + (await flash()));
    pruefe(abfrage(`SELECT COUNT(*) FROM rental_contracts WHERE id = ${r};`) === "0", "nicht gelöscht");
  });

  seite.off("dialog", bestaetigen);
};
