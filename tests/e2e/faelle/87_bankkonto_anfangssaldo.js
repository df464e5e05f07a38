// An opening balance that stands outside the ledger (an installation set
// up before opening balances were booked): the bank accounts page says so
// and books it once with its button.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();
  const heute = new Date().toISOString().slice(0, 10);
  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES ('1250', 'Bank Anfangssaldo E2E', 'asset');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
    INSERT INTO bank_accounts (name, iban, account_holder, opening_balance, opening_balance_date, chart_account_id)
      VALUES ('Anfangssaldo E2E', 'DE02120300000000202051', 'Nordwerk GmbH', 8450, '${heute}',
      (SELECT id FROM chart_of_accounts WHERE account_number = '1250'));`);
  const id = abfrage("SELECT id FROM bank_accounts WHERE name = 'Anfangssaldo E2E';");

  await fall("Bankkonten: ungebuchten Anfangssaldo einmal buchen", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/finance/bank-accounts");
    const karte = seite.locator(`.bankkonto-karte[data-id='${id}']`);
    pruefe((await karte.locator(".bankkonto-anfangssaldo-offen").textContent()).includes("8.450,00"), "kein Hinweis auf den ungebuchten Anfangssaldo");
    pruefe((await karte.locator(".bankkonto-saldo").textContent()).includes("8.450,00"), "Kontostand vor der Buchung");
    await bild("01-hinweis");
    await Promise.all([seite.waitForNavigation(), karte.locator(".bankkonto-anfangssaldo-buchen").click()]);
    pruefe((await seite.textContent("#kh-flash")).includes("als Eröffnungsbuchung gebucht"), "Meldung: " + await seite.textContent("#kh-flash"));
    // counted once: the balance stays, the offer is gone, the ledger has one entry
    pruefe((await karte.locator(".bankkonto-saldo").textContent()).includes("8.450,00"), "Kontostand nach der Buchung: " + await karte.locator(".bankkonto-saldo").textContent());
    pruefe(await karte.locator(".bankkonto-anfangssaldo-buchen").count() === 0, "Buchen weiter angeboten");
    pruefe(abfrage(`SELECT count(*) FROM bookings WHERE source_type = 'bank_opening_balance' AND source_id = ${id};`) === "1", "keine Eröffnungsbuchung");
    await bild("02-gebucht");
  });

  await fall("Bankkonto-Formular: Saldo und Datum wie im Buchungsformular geprüft", async () => {
    const anzahl = abfrage("SELECT count(*) FROM bank_accounts;");
    await seite.goto(basis + "/finance/bank-accounts/new");
    await seite.fill("#bk-name", "Zu groß E2E");
    await seite.fill("#bk-inhaber", "Nordwerk GmbH");
    await seite.fill("#bk-iban", "DE89370400440532013000");
    await seite.fill("#bk-saldo", "100000000000000000000");
    await seite.fill("#bk-sachkonto", "1251");
    await Promise.all([seite.waitForNavigation(), seite.click("#bankkonto-speichern")]);
    // beside the field, the input kept, nothing stored
    const meldung = await seite.textContent("#bk-saldo-fehler");
    pruefe(meldung.includes("Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)"), "Meldung: " + meldung);
    // (the page's script groups the digits of an amount field as it shows it)
    pruefe((await seite.inputValue("#bk-saldo")).replace(/\./g, "") === "100000000000000000000", "Eingabe verloren: " + await seite.inputValue("#bk-saldo"));
    pruefe(await seite.inputValue("#bk-name") === "Zu groß E2E", "Bezeichnung verloren");
    pruefe(abfrage("SELECT count(*) FROM bank_accounts;") === anzahl, "trotzdem gespeichert");
    await bild("03-zu-gross");
    // what the booking form takes is taken
    await seite.fill("#bk-saldo", "1.234,56");
    await seite.fill("#bk-saldodatum", heute);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankkonto-speichern")]);
    pruefe(abfrage("SELECT opening_balance || '/' || opening_balance_date FROM bank_accounts WHERE name = 'Zu groß E2E';") === "1234.56/" + heute,
           "gespeichert: " + abfrage("SELECT opening_balance || '/' || opening_balance_date FROM bank_accounts WHERE name = 'Zu groß E2E';"));
  });
};
