// The ledger in the browser: the account picker, the hand booking with its
// VAT recalculation and the direction question with "Soll und Haben
// tauschen", storno with re-entry, and the direct correction.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('4930', 'Bürobedarf', 'expense'), ('4910', 'Porto', 'expense'), ('1200', 'Bank', 'asset'),
      ('8400', 'Erlöse 19 % USt', 'revenue'), ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'),
      ('4360', 'Versicherungen', 'expense'), ('4210', 'Miete (unbewegliche Wirtschaftsgüter)', 'expense'),
      ('3400', 'Wareneingang 19 % Vorsteuer', 'expense');
    UPDATE chart_of_accounts SET report_key = 'input_vat' WHERE account_number = '1576';
    UPDATE chart_of_accounts SET datev_automatic = 1 WHERE account_number = '3400';
    UPDATE chart_of_accounts SET vat_rate = 19 WHERE account_number IN ('3400', '8400', '1576') AND vat_rate IS NULL;
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);

  // Types into a picker, chooses the first suggestion with the keys.
  const waehle = async (feld, text) => {
    await seite.fill(feld, "");
    await seite.type(feld, text);
    await seite.keyboard.press("ArrowDown");
    await seite.keyboard.press("Enter");
  };

  await fall("Buchhaltung: Kontoauswahl und Umsatzsteuer-Rechnung der Handbuchung", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/finance/bookings/new");
    await seite.fill("#bf-text", "Druckerpapier");
    await waehle("#bf-soll", "bürob");
    pruefe(await seite.inputValue("#bf-soll-id") === konto("4930"), "Sollkonto: " + await seite.inputValue("#bf-soll-id"));
    pruefe(await seite.inputValue("#bf-soll") === "4930 Bürobedarf", "Text: " + await seite.inputValue("#bf-soll"));
    // An expense account without a tax key of its own proposes no tax;
    // the user switches it on.
    pruefe(!(await seite.isChecked("#bf-ust")), "Umsatzsteuer ohne Steuerschlüssel eingeschaltet");
    await seite.check("#bf-ust");
    pruefe(await seite.inputValue("#bf-steuerart") === "input", "Steuerart");
    await waehle("#bf-haben", "1200");
    await seite.fill("#bf-brutto", "119,00");
    pruefe(await seite.inputValue("#bf-netto") === "100,00", "Netto: " + await seite.inputValue("#bf-netto"));
    pruefe(await seite.inputValue("#bf-ustbetrag") === "19,00", "USt: " + await seite.inputValue("#bf-ustbetrag"));
    await seite.check("#bf-hand");
    await seite.fill("#bf-ustbetrag", "25,00");
    pruefe((await seite.textContent("#bf-abweichung")).includes("weichen um 6,00 € vom Bruttobetrag ab"), "Abweichung");
    await seite.uncheck("#bf-hand");
    await seite.fill("#bf-brutto", "119,00");
    await bild("01-handbuchung");
    await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    pruefe(/\/finance\/bookings\/\d+$/.test(seite.url()), "nach dem Buchen: " + seite.url());
    const details = (await seite.textContent("#buchungsdetails")).replace(/\u00a0/g, " ");
    pruefe(details.includes("Netto 100,00 € · USt 19,00 € (19 %)"), "Aufteilung: " + details);
  });

  await fall("Buchhaltung: Steuer nur aus dem Steuerschlüssel des Kontos", async () => {
    await seite.goto(basis + "/finance/bookings/new");
    await seite.fill("#bf-text", "Briefmarken");
    await waehle("#bf-haben", "1200");
    // Postage, insurance and rent carry no tax key: nothing is proposed.
    for (const nr of ["4910", "4360", "4210"]) {
      await waehle("#bf-soll", nr);
      pruefe(await seite.inputValue("#bf-soll-id") === konto(nr), "Sollkonto " + nr);
      pruefe(!(await seite.isChecked("#bf-ust")), "Umsatzsteuer vorgeschlagen bei " + nr);
      pruefe(await seite.isHidden(".kh-ust-felder"), "Steuerfelder sichtbar bei " + nr);
    }
    // The automatic account proposes its 19 % input VAT.
    await waehle("#bf-soll", "3400");
    pruefe(await seite.isChecked("#bf-ust"), "3400 schlägt keine Vorsteuer vor");
    pruefe(await seite.inputValue("#bf-satz") === "19", "Satz: " + await seite.inputValue("#bf-satz"));
    pruefe(await seite.inputValue("#bf-steuerart") === "input", "Steuerart: " + await seite.inputValue("#bf-steuerart"));
    const hinweis = await seite.textContent("#bf-hinweis");
    pruefe(hinweis.includes("Steuerschlüssel des Kontos 3400 (19 % Vorsteuer)"), "Hinweis: " + hinweis);
    await seite.fill("#bf-brutto", "50,00");
    pruefe(await seite.inputValue("#bf-ustbetrag") === "7,98", "USt: " + await seite.inputValue("#bf-ustbetrag"));
    // Net in cents, as it is booked.
    pruefe(await seite.inputValue("#bf-netto") === "42,02", "Netto: " + await seite.inputValue("#bf-netto"));
    await bild("02a-steuer-aus-dem-konto");
    // Back on postage, the proposal is taken back.
    await waehle("#bf-soll", "4910");
    pruefe(!(await seite.isChecked("#bf-ust")), "Vorschlag von 3400 bleibt bei 4910");
    // Ticked by hand, the tax stays whatever account follows.
    await seite.check("#bf-ust");
    await waehle("#bf-soll", "4360");
    pruefe(await seite.isChecked("#bf-ust"), "von Hand eingeschaltete Steuer wieder aus");
    // Posted without tax: 50,00 on postage, no input VAT row.
    await seite.uncheck("#bf-ust");
    await waehle("#bf-soll", "4910");
    await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    pruefe(/\/finance\/bookings\/\d+$/.test(seite.url()), "nicht gebucht: " + seite.url());
    const id = seite.url().split("/").pop();
    pruefe(abfrage(`SELECT printf('%.2f', amount) || '|' || (SELECT COUNT(*) FROM bookings WHERE parent_booking_id = ${id}) FROM bookings WHERE id = ${id};`) === "50.00|0",
           "Buchung: " + abfrage(`SELECT amount FROM bookings WHERE id = ${id};`));
  });

  await fall("Buchhaltung: Buchung ohne Geschäftsjahr verweist auf die Geschäftsjahre, dort angelegt geht sie durch", async () => {
    // Far beyond the next year: no posting creates that year by itself.
    // Accounts of its own, so that the other walks' figures stay as they are.
    const spaet = jahr + 10;
    sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
        ('E4999', 'Zukunftsaufwand E2E', 'expense'), ('E1899', 'Zukunftseinlage E2E', 'equity');`);
    const buchen = async () => {
      await seite.goto(basis + "/finance/bookings/new");
      await seite.fill("#bf-datum", `${spaet}-06-01`);
      await seite.fill("#bf-text", "Ferne Zukunft");
      await waehle("#bf-soll", "E4999");
      await waehle("#bf-haben", "E1899");
      if (await seite.isChecked("#bf-ust")) await seite.uncheck("#bf-ust");
      await seite.fill("#bf-brutto", "10,00");
      await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    };
    await buchen();
    const fehler = (await seite.textContent("#buchung-fehler")).replace(/\s+/g, " ");
    pruefe(fehler.includes(`das Geschäftsjahr ${spaet} (01.01.${spaet}–31.12.${spaet}) ist nicht angelegt`), "Meldung: " + fehler);
    await bild("00-kein-geschaeftsjahr");
    await Promise.all([seite.waitForNavigation(), seite.click("#buchung-fehler a[href='/finance/fiscal-years']")]);
    pruefe(seite.url().endsWith("/finance/fiscal-years"), "Verweis: " + seite.url());
    await seite.fill("input[name=name]", String(spaet));
    await seite.fill("input[name=start_date]", `${spaet}-01-01`);
    await seite.fill("input[name=end_date]", `${spaet}-12-31`);
    await Promise.all([seite.waitForNavigation(), seite.click("button:has-text('Anlegen')")]);
    pruefe((await seite.textContent("#gj-tabelle")).includes(`31.12.${spaet}`), "Jahr nicht in der Liste");
    await buchen();
    pruefe(/\/finance\/bookings\/\d+$/.test(seite.url()), "nach dem Anlegen nicht gebucht: " + seite.url());
    // The years in between, so that the installation's years follow each
    // other without a gap again for the other walks.
    for (let y = jahr + 1; y < spaet; y++)
      sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${y}', '${y}-01-01', '${y}-12-31'
        WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${y}-12-31' AND end_date >= '${y}-01-01');`);
  });

  await fall("Buchhaltung: Richtungsfrage und Soll und Haben tauschen", async () => {
    await seite.goto(basis + "/finance/bookings/new");
    await seite.fill("#bf-text", "Verkauf bar");
    await waehle("#bf-soll", "8400");
    await waehle("#bf-haben", "1200");
    await seite.uncheck("#bf-ust");
    await seite.fill("#bf-brutto", "50,00");
    await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    pruefe(await seite.isVisible("#buchung-richtung"), "keine Richtungsfrage");
    await bild("02-richtungsfrage");
    await seite.click("#soll-haben-tauschen");
    pruefe(await seite.inputValue("#bf-soll-id") === konto("1200"), "Soll nach dem Tausch");
    pruefe(await seite.inputValue("#bf-haben-id") === konto("8400"), "Haben nach dem Tausch");
    await Promise.all([seite.waitForNavigation(), seite.click("#bf-buchen")]);
    pruefe(/\/finance\/bookings\/\d+$/.test(seite.url()), "nicht gebucht: " + seite.url());
  });

  await fall("Buchhaltung: Storno und Neuerfassung", async () => {
    const id = abfrage("SELECT MAX(id) FROM bookings WHERE description = 'Druckerpapier' AND parent_booking_id IS NULL;");
    await seite.goto(basis + "/finance/bookings/" + id);
    // "Abbrechen" closes the panel and leaves the booking as it is.
    await seite.click("#storno-knopf");
    await seite.waitForSelector("#storno.show");
    await seite.fill("#storno-grund", "doch nicht");
    await seite.click("#storno-abbrechen");
    await seite.waitForSelector("#storno", { state: "hidden" });
    pruefe(abfrage(`SELECT COUNT(*) FROM bookings WHERE is_storno = 1;`) === "0", "Abbrechen hat storniert");
    await seite.click("#storno-knopf");
    await seite.waitForSelector("#storno.show");
    pruefe(await seite.inputValue("#storno-grund") === "", "Grund nach Abbrechen: " + await seite.inputValue("#storno-grund"));
    await seite.fill("#storno-grund", "Falsches Konto");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#storno-neu")]);
    pruefe(seite.url().endsWith("/finance/bookings/new?recreate=" + id), "Ziel: " + seite.url());
    const notiz = await seite.inputValue("#bf-notizen");
    pruefe(notiz.startsWith("Korrekturbuchung zur stornierten Buchung "), "Notiz: " + notiz);
    pruefe(await seite.inputValue("#bf-brutto") === "119,00", "Betrag: " + await seite.inputValue("#bf-brutto"));
    pruefe(await seite.inputValue("#bf-soll") === "4930 Bürobedarf", "Soll vorbelegt");
    await bild("03-neuerfassung");
    pruefe(abfrage(`SELECT COUNT(*) FROM bookings WHERE is_storno = 1;`) === "2", "Stornozeilen");
  });

  await fall("Buchhaltung: direkte Korrektur mit Protokoll", async () => {
    const id = abfrage("SELECT MAX(id) FROM bookings WHERE description = 'Verkauf bar';");
    sql(db, `INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount, fiscal_year_id, source_type)
      SELECT 'BU-E2E-K', '${jahr}-03-01', 'Briefmarken', ${konto("4930")}, ${konto("1200")}, 8.5, id, 'manual' FROM fiscal_years WHERE start_date <= '${jahr}-03-01' AND end_date >= '${jahr}-03-01' LIMIT 1;`);
    const k = abfrage("SELECT id FROM bookings WHERE booking_number = 'BU-E2E-K';");
    await seite.goto(basis + "/finance/bookings/" + k);
    await seite.click("#korrigieren-knopf");
    await seite.waitForSelector("#korrektur.show");
    await seite.click("#korrektur-abbrechen");
    await seite.waitForSelector("#korrektur", { state: "hidden" });
    await seite.click("#korrigieren-knopf");
    await seite.waitForSelector("#korrektur.show");
    await seite.selectOption("#kf-soll", konto("4910"));
    await seite.fill("#kf-grund", "Richtig ist Porto");
    await Promise.all([seite.waitForNavigation(), seite.click("#korrektur-speichern")]);
    const log = (await seite.textContent("#korrekturen")).replace(/\s+/g, " ");
    pruefe(log.includes("4930 Bürobedarf → 4910 Porto"), "Protokoll: " + log);
    pruefe(log.includes("unverändert"), "Kette");
    await bild("04-korrektur");
    pruefe(id !== "", "Verkauf gebucht");
  });

  await fall("Buchhaltung: Funktion eines eigenen Kontos", async () => {
    await seite.goto(basis + "/finance/accounts/new");
    await seite.fill("#kt-nr", "4731");
    await seite.fill("#kt-name", "Forderungsausfälle Filiale");
    await seite.selectOption("#kt-typ", "expense");
    await seite.selectOption("#kt-funktion", "bad_debt");
    await Promise.all([seite.waitForNavigation(), seite.click("button:has-text('Anlegen')")]);
    pruefe(abfrage("SELECT account_kind FROM chart_of_accounts WHERE account_number = '4731';") === "bad_debt",
           "Funktion nicht gespeichert");
    await seite.goto(basis + "/finance/accounts?tab=other&search=4731");
    pruefe((await seite.textContent("#konten-tabelle")).includes("Forderungsverluste"), "Funktion nicht in der Liste");
    await seite.goto(basis + `/finance/accounts/${konto("4731")}/edit`);
    pruefe(await seite.inputValue("#kt-funktion") === "bad_debt", "Funktion im Formular");
    await seite.selectOption("#kt-funktion", "");
    await Promise.all([seite.waitForNavigation(), seite.click("button:has-text('Speichern')")]);
    pruefe(abfrage("SELECT COALESCE(account_kind, '-') FROM chart_of_accounts WHERE account_number = '4731';") === "-",
           "Funktion nicht entfernt");
    await bild("09-kontofunktion");
  });
};
