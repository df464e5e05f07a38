// The customer page and the business form in the browser, each control
// checked on the server: a contact person and a delivery address added in
// their dialogs, a contact edited, a category and an article discount saved
// and shown, hourly rates taken over and edited, a travel-cost period
// edited; payment methods saved on the business form and offered on a new
// invoice, the instalment form's money accounts.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, verkaeuferStammdaten } = t;
  const wert = t.abfrage;
  let kunde = "";

  await fall("Kundenseite: Kontaktperson und Lieferanschrift in den Dialogen", async () => {
    verkaeuferStammdaten();
    sql(db, `
INSERT INTO customers (customer_number, type, company_name, email) VALUES ('K-9201', 'company', 'Delta Dach GmbH', 'delta@dach.example');
INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city, country)
  SELECT id, 'both', 1, company_name, 'Am Hang', '3', '34121', 'Kassel', 'DE' FROM customers WHERE customer_number = 'K-9201';
INSERT INTO product_categories (name) VALUES ('Dachziegel');
INSERT INTO betrieb_hourly_rates (betrieb_id, name, hourly_rate, is_default) VALUES (1, 'Dachdeckerstunde', 62, 1);`);
    kunde = wert("SELECT id FROM customers WHERE customer_number = 'K-9201';");
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + `/betriebe/customers/${kunde}/edit`);
    await seite.click("#kontakt-neu");
    await seite.waitForSelector("#kontakt-dialog.show");
    await seite.fill("#kk-name", "Dora Dach");
    await seite.fill("#kk-funktion", "Einkauf");
    await seite.fill("#kk-email", "dora@dach.example");
    await Promise.all([seite.waitForNavigation(), seite.click("#kontakt-dialog button[type=submit]")]);
    pruefe(await seite.isVisible("text=Kontakt gespeichert."), "keine Meldung");
    pruefe(wert(`SELECT name || '|' || contact_function || '|' || email FROM customers_contacts WHERE customer_id = ${kunde};`) === "Dora Dach|Einkauf|dora@dach.example",
      "Kontakt: " + wert(`SELECT * FROM customers_contacts WHERE customer_id = ${kunde};`));
    // editing fills the dialog with the stored values
    await seite.click("#kunden-kontakte button[title=Bearbeiten]");
    await seite.waitForSelector("#kontakt-dialog.show");
    pruefe(await seite.inputValue("#kk-funktion") === "Einkauf", "Dialog nicht gefüllt");
    await seite.fill("#kk-telefon", "0561 998877");
    await Promise.all([seite.waitForNavigation(), seite.click("#kontakt-dialog button[type=submit]")]);
    pruefe(wert(`SELECT COUNT(*) || '|' || MAX(phone) FROM customers_contacts WHERE customer_id = ${kunde};`) === "1|0561 998877", "Kontakt nicht geändert");

    await seite.click("#lieferanschrift-neu");
    await seite.waitForSelector("#lieferanschrift-dialog.show");
    await seite.fill("#la-label", "Baustelle Nord");
    await seite.fill("#la-strasse", "Bergweg");
    await seite.fill("#la-nr", "11");
    await seite.fill("#la-plz", "34128");
    await seite.fill("#la-ort", "Kassel");
    await Promise.all([seite.waitForNavigation(), seite.click("#lieferanschrift-dialog button[type=submit]")]);
    pruefe(await seite.isVisible("#kunden-lieferanschriften >> text=Bergweg 11"), "Lieferanschrift nicht gezeigt");
    pruefe(wert(`SELECT COUNT(*) FROM customer_addresses WHERE customer_id = ${kunde} AND address_type = 'shipping' AND label = 'Baustelle Nord';`) === "1",
      "Lieferanschrift nicht gespeichert");
    await bild("01-kundenseite");
  });

  await fall("Kundenseite: Rabatte, Stundensätze und Anfahrtskosten", async () => {
    pruefe(kunde !== "", "kein Kunde aus dem vorigen Fall");
    await seite.goto(basis + `/betriebe/customers/${kunde}/edit?tab=prices&ptab=discounts`);
    await seite.selectOption("#kr-kategorie", { label: "Dachziegel" });
    await seite.fill("#kr-satz", "7,5");
    await Promise.all([seite.waitForNavigation(), seite.click("#kategorierabatt-neu button[type=submit]")]);
    pruefe(await seite.isVisible("text=Kategorierabatt hinzugefügt."), "keine Meldung zum Kategorierabatt");
    pruefe(await seite.isVisible("#kundenrabatte >> text=Kategorie Dachziegel"), "Kategorierabatt nicht gezeigt");
    pruefe(await seite.isVisible("#kundenrabatte >> text=7,5 %"), "Satz nicht gezeigt");
    pruefe(wert(`SELECT discount_pct + 0 FROM customer_discounts WHERE customer_id = ${kunde};`) === "7.5", "Rabatt nicht gespeichert");
    await bild("02-rabatte");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#kundenrabatte button[title=Entfernen]")]);
    pruefe(wert(`SELECT COUNT(*) FROM customer_discounts WHERE customer_id = ${kunde};`) === "0", "Rabatt nicht entfernt");

    await seite.goto(basis + `/betriebe/customers/${kunde}/edit?tab=prices&ptab=rates`);
    await Promise.all([seite.waitForNavigation(), seite.click("#stundensaetze-uebernehmen button[type=submit]")]);
    pruefe(await seite.isVisible("text=/Standardwert\\(e\\) übernommen \\(.*Dachdeckerstunde/"), "keine Übernahme");
    await seite.click("#stundensaetze tr:has-text('Dachdeckerstunde') button[title=Bearbeiten]");
    const formular = seite.locator("#stundensaetze tr.collapse.show form");
    await formular.locator("[name=hourly_rate]").fill("64,50");
    await Promise.all([seite.waitForNavigation(), formular.locator("button[type=submit]").click()]);
    pruefe(wert(`SELECT hourly_rate + 0 FROM customer_hourly_rates WHERE customer_id = ${kunde} AND name = 'Dachdeckerstunde';`) === "64.5",
      "Satz nicht geändert");

    await seite.goto(basis + `/betriebe/customers/${kunde}/edit?tab=prices&ptab=travel`);
    await seite.fill("#af-betrag", "25");
    await Promise.all([seite.waitForNavigation(), seite.click("#anfahrt-neu button[type=submit]")]);
    await seite.click("#anfahrtskosten button[title=Bearbeiten]");
    const anfahrt = seite.locator("#anfahrtskosten tr.collapse.show form");
    await anfahrt.locator("[name=cost_net]").fill("27,50");
    await Promise.all([seite.waitForNavigation(), anfahrt.locator("button[type=submit]").click()]);
    pruefe(wert(`SELECT cost_net + 0 FROM customer_travel_costs WHERE customer_id = ${kunde};`) === "27.5", "Anfahrt nicht geändert");
  });

  await fall("Betriebsformular: Zahlungsarten gespeichert und auf der Rechnung angeboten", async () => {
    // the sellers' data of the walks lack the scheme of the electronic address, which the form asks for
    sql(db, "UPDATE betriebe SET electronic_address_scheme = 'EM' WHERE id = 1;");
    await seite.goto(basis + "/betriebe/1/edit?tab=tab-buch");
    await seite.click("[data-zahlungsart-plus]");
    const neu = seite.locator("#zahlungsarten tr[data-zahlungsart]").last();
    await neu.locator("input[name^=payment_method_label]").fill("Barzahlung Laden");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(wert("SELECT label FROM betrieb_payment_methods WHERE betrieb_id = 1 AND method_key = 'barzahlung-laden';") === "Barzahlung Laden",
      "Zahlungsart nicht gespeichert: " + wert("SELECT group_concat(method_key) FROM betrieb_payment_methods;") + " " + seite.url() + " " +
      (await seite.locator(".alert, .kh-flash").allTextContents()).join(" | "));
    // the instalment form books to a money account, the bank account first
    await seite.goto(basis + "/betriebe/1/edit?tab=tab-vertraege");
    pruefe((await seite.inputValue("#vb-konto")).startsWith("1200 – "), "Bankkonto nicht vorgewählt");
    pruefe(await seite.inputValue("#vertrag-buchen input[type=hidden][name=payment_account_id]") ===
      wert("SELECT id FROM chart_of_accounts WHERE account_number = '1200';"), "falsche id vorgewählt");
    await seite.fill("#vb-konto", "1");
    const konten = await seite.locator("#vb-konto ~ ul.kh-trefferliste li").allTextContents();
    pruefe(konten.some((k) => k.startsWith("1200")) && !konten.some((k) => k.startsWith("1576")), "Zahlungskonten: " + konten.join(", "));
    await seite.fill("#vb-konto", "8400");
    pruefe((await seite.locator("#vb-konto ~ ul.kh-trefferliste li").allTextContents()).join() === "Kein Konto gefunden",
      "Erlöskonto angeboten");
    await bild("03-betriebsformular");
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    const arten = await seite.$$eval("#k-zahlart option", (o) => o.map((x) => x.textContent.trim()));
    pruefe(arten.includes("Barzahlung Laden"), "nicht auf der Rechnung: " + arten.join(", "));
  });
};
