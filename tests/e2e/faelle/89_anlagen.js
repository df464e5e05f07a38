// Fixed assets and recurring bookings in the browser: the asset form with
// the supplier search, the supplier's invoice and its positions summed into
// the cost; the yearly depreciation run; the disposal; posting the due
// instalments of the recurring templates.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();
  const monat = (n) => {
    const d = new Date(jahr, new Date().getMonth() - n, 1);
    return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-01";
  };

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('0420', 'Büroeinrichtung', 'asset'), ('1200', 'Bank', 'asset'), ('4830', 'Abschreibungen auf Sachanlagen', 'expense'),
      ('4210', 'Miete', 'expense'), ('1600', 'Verbindlichkeiten aus Lieferungen und Leistungen', 'liability');
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600')
      WHERE id = 1;
    UPDATE chart_of_accounts SET report_key = 'fixed_equipment' WHERE account_number = '0420';
    UPDATE chart_of_accounts SET report_key = 'bank' WHERE account_number = '1200';
    UPDATE chart_of_accounts SET report_key = 'afa' WHERE account_number = '4830';
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr - 1}', '${jahr - 1}-01-01', '${jahr - 1}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr - 1}-06-30' AND end_date >= '${jahr - 1}-06-30');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');
    INSERT INTO contacts (contact_number, company, first_name, last_name, creditor_number, is_active) VALUES ('K-AN-1', 'Büromöbel <Schmidt>', '', '', '79901', 1);
    INSERT INTO incoming_invoices (betrieb_id, invoice_number, invoice_date, source_format, vendor_name, total_net, total_gross, status, contact_id)
      VALUES (1, 'BM-77', '${jahr}-01-20', 'manual', 'Büromöbel <Schmidt>', 800, 952, 'checked',
              (SELECT id FROM contacts WHERE contact_number = 'K-AN-1'));
    INSERT INTO incoming_invoice_items (incoming_invoice_id, position, description, quantity, unit_price_net, tax_rate, line_net, line_tax)
      VALUES ((SELECT id FROM incoming_invoices WHERE invoice_number = 'BM-77'), 1, 'Schreibtisch <b>eiche</b>', 1, 500, 19, 500, 95),
             ((SELECT id FROM incoming_invoices WHERE invoice_number = 'BM-77'), 2, 'Rollcontainer', 1, 300, 19, 300, 57);
    INSERT INTO recurring_bookings (betrieb_id, title, debit_account_id, credit_account_id, amount, vat_rate, vat_mode,
      interval_months, start_date, next_due_date, auto_book, is_active) VALUES (1, 'Miete Lager',
      (SELECT id FROM chart_of_accounts WHERE account_number = '4210'), (SELECT id FROM chart_of_accounts WHERE account_number = '1200'),
      250, 0, 'none', 1, '${monat(2)}', '${monat(2)}', 0, 1);`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const flash = async () => (await seite.textContent("#kh-flash")).replace(/\u00a0/g, " ").trim();

  await fall("Anlagen: Lieferantensuche und Positionen ergeben die Anschaffungskosten", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/finance/assets/new");
    pruefe((await seite.inputValue("#an-nummer")).startsWith("INV-" + jahr + "-"), "Nummernvorschlag");
    await seite.fill("#an-name", "Büroausstattung");
    await seite.fill("#an-datum", jahr + "-01-20");
    await seite.selectOption("#an-betrieb", "1");
    await seite.selectOption("#an-methode", "gwg");
    pruefe(await seite.inputValue("#an-dauer") === "1", "GWG setzt die Nutzungsdauer auf 1");
    await seite.selectOption("#an-methode", "linear");
    await seite.fill("#an-dauer", "13");
    await seite.type("#an-lieferant", "büromö");
    const treffer = seite.locator("#an-treffer button").first();
    await treffer.waitFor();
    pruefe((await treffer.textContent()).includes("Büromöbel <Schmidt>"), "Treffer als Text: " + await treffer.textContent());
    await treffer.dispatchEvent("mousedown");
    await seite.waitForFunction(() => document.querySelectorAll("#an-rechnung option").length > 1);
    pruefe(await seite.inputValue("#an-kontakt") === abfrage("SELECT id FROM contacts WHERE contact_number = 'K-AN-1';"), "Kontakt");
    const rechnung = abfrage("SELECT id FROM incoming_invoices WHERE invoice_number = 'BM-77';");
    await seite.selectOption("#an-rechnung", rechnung);
    await seite.waitForSelector("#an-positionen:not([hidden]) tbody tr");
    pruefe(await seite.inputValue("#an-kosten") === "800,00", "Summe der Positionen: " + await seite.inputValue("#an-kosten"));
    pruefe((await seite.textContent("#an-positionen")).includes("Schreibtisch <b>eiche</b>"), "Position als Text");
    await seite.locator("#an-positionen tbody input").nth(1).uncheck();
    pruefe(await seite.inputValue("#an-kosten") === "500,00", "ohne die zweite Position: " + await seite.inputValue("#an-kosten"));
    await seite.selectOption("#an-konto", konto("0420"));
    await seite.check("#an-buchen");
    await seite.selectOption("#an-geldkonto", konto("1200"));
    await bild("01-anlage-formular");
    await Promise.all([seite.waitForNavigation(), seite.click("#an-speichern")]);
    pruefe(/\/finance\/assets\/\d+$/.test(seite.url()), "nach dem Speichern: " + seite.url());
    // The invoice is not booked yet: the acquisition goes against its payable, not the bank chosen.
    pruefe((await flash()) === "Anlage angelegt. Anschaffung gebucht. 0420 Büroeinrichtung an 1600 Verbindlichkeiten aus " +
           "Lieferungen und Leistungen, 500,00 €.", "Meldung: " + await flash());
    const stamm = (await seite.textContent("#an-stamm")).replace(/\u00a0/g, " ");
    pruefe(stamm.includes("500,00 €") && stamm.includes("BM-77"), "Stammdaten: " + stamm);
    await bild("02-anlage-ansicht");
  });

  await fall("Anlagen: Jahres-AfA buchen", async () => {
    await seite.goto(basis + "/finance/afa?year=" + jahr);
    pruefe(await seite.isVisible("#afa-buchen"), "kein Buchungsknopf");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#afa-buchen")]);
    pruefe((await flash()).includes("1 AfA-Buchung(en) erstellt."), "Meldung: " + await flash());
    pruefe(!(await seite.isVisible("#afa-buchen")), "Knopf nach dem Buchen noch da");
    pruefe((await seite.textContent("#afa-gebucht")).includes("Büroausstattung"), "gebuchte Zeile");
    await bild("03-afa");
  });

  await fall("Anlagen: Aussonderung", async () => {
    const id = abfrage("SELECT id FROM assets WHERE name = 'Büroausstattung';");
    await seite.goto(basis + "/finance/assets/" + id);
    await seite.fill("#ab-erloes", "0");
    await seite.selectOption("#ab-konto", "0");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#ab-senden")]);
    pruefe((await flash()).includes("Anlage ausgesondert."), "Meldung: " + await flash());
    pruefe(!(await seite.isVisible("#an-abgang")), "Aussonderungsformular noch sichtbar");
    pruefe(abfrage(`SELECT status FROM assets WHERE id = ${id};`) === "disposed", "Status");
    await bild("04-aussonderung");
  });

  await fall("Wiederkehrende Buchungen: fällige buchen", async () => {
    await seite.goto(basis + "/finance/dauerbuchungen");
    pruefe((await seite.textContent("#db-alle")).includes("1 fällige buchen"), "Knopf: " + await seite.textContent("#db-alle"));
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#db-alle")]);
    pruefe((await flash()).includes("3 Buchung(en) über 750,00 € erzeugt."), "Meldung: " + await flash());
    pruefe(!(await seite.isVisible("#db-alle")), "Knopf nach dem Buchen noch da");
    pruefe(abfrage("SELECT COUNT(*) FROM bookings WHERE reference LIKE 'Dauerbuchung %';") === "3", "drei Buchungen");
    await bild("05-dauerbuchungen");
    await seite.goto(basis + "/finance/dauerbuchungen/new");
    await seite.fill("#db-title", "Versicherung");
    await seite.selectOption("#db-soll", konto("4210"));
    await seite.selectOption("#db-haben", konto("1200"));
    await seite.fill("#db-betrag", "120,00");
    await seite.selectOption("#db-intervall", "12");
    await Promise.all([seite.waitForNavigation(), seite.click("#db-speichern")]);
    pruefe((await flash()).includes("Wiederkehrende Buchung gespeichert."), "Meldung: " + await flash());
    pruefe((await seite.textContent("#db-liste")).includes("jährlich"), "Intervall in der Liste");
  });

  await fall("Wiederkehrende Buchungen: Beginn in der Vergangenheit bucht jeden Monat", async () => {
    await seite.goto(basis + "/finance/dauerbuchungen/new");
    await seite.fill("#db-title", "Porto Frankiermaschine");
    await seite.selectOption("#db-soll", konto("4210"));
    await seite.selectOption("#db-haben", konto("1200"));
    await seite.fill("#db-betrag", "30,00");
    // The due date follows the start until it is set by hand.
    await seite.fill("#db-beginn", monat(2));
    pruefe(await seite.inputValue("#db-naechste") === monat(2), "Nächste Fälligkeit: " + await seite.inputValue("#db-naechste"));
    await seite.fill("#db-naechste", monat(1));
    await seite.fill("#db-beginn", monat(3));
    pruefe(await seite.inputValue("#db-naechste") === monat(1), "von Hand gesetzt: " + await seite.inputValue("#db-naechste"));
    await seite.fill("#db-naechste", monat(2));
    await seite.fill("#db-beginn", monat(2));
    await Promise.all([seite.waitForNavigation(), seite.click("#db-speichern")]);
    pruefe((await flash()).includes("Wiederkehrende Buchung gespeichert."), "Meldung: " + await flash());
    pruefe((await seite.textContent("#db-alle")).includes("1 fällige buchen"), "Knopf: " + await seite.textContent("#db-alle"));
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#db-alle")]);
    pruefe((await flash()).includes("3 Buchung(en) über 90,00 € erzeugt."), "Meldung: " + await flash());
    const tage = abfrage("SELECT group_concat(booking_date, ' ') FROM (SELECT booking_date FROM bookings WHERE description LIKE 'Porto Frankiermaschine%' ORDER BY booking_date);");
    pruefe(tage === [monat(2), monat(1), monat(0)].join(" "), "Buchungstage: " + tage);
    await bild("06-dauerbuchung-beginn");
  });
};
