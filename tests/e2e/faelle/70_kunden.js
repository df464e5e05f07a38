// Customers and contacts: the master form of a new customer with tax
// treatment, delivery address, direct-debit mandate and EPC-QR switch, and
// the live search of the contact list.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;

  await fall("Kunden: Formular mit Steuer, Lieferanschrift, SEPA und EPC-QR", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/customers/new");
    await seite.selectOption("#type", "company");
    await seite.fill("#company_name", "Wiener Holzbau GmbH");
    await seite.selectOption("#tax_treatment", "intra_eu");
    // without a VAT identifier of another EU state the server refuses and keeps the input
    await Promise.all([seite.waitForNavigation(), seite.click("#kunde-speichern")]);
    pruefe((await seite.textContent("#formular-fehler")).includes("setzt eine USt-IdNr. dieses Staats voraus"),
      "Steuerregel nicht geprüft");
    pruefe(await seite.inputValue("#company_name") === "Wiener Holzbau GmbH", "Eingaben verloren");
    pruefe(await seite.inputValue("#tax_treatment") === "intra_eu", "Auswahl verloren");
    await seite.fill("#vat_id", "ATU12345678");
    await seite.check("#shipping_enabled");
    await seite.fill("#ship_street", "Lagerweg");
    await seite.fill("#ship_house_number", "4");
    await seite.fill("#ship_zip_code", "1010");
    await seite.fill("#ship_city", "Wien");
    await seite.fill("#ship_country", "AT");
    await seite.check("#sepa_enabled");
    await seite.fill("#sepa_iban", "DE89 3704 0044 0532 0130 00");
    await seite.fill("#sepa_account_holder", "Wiener Holzbau GmbH");
    await seite.uncheck("#epc_qr_shown");
    await bild("01-formular");
    await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit\?tab=master$/), seite.click("#kunde-speichern")]);
    pruefe(await seite.isVisible("text=Kunde gespeichert."), "nicht gespeichert");
    pruefe(await seite.inputValue("#tax_treatment") === "intra_eu", "Steuerregel nicht gespeichert");
    pruefe(await seite.inputValue("#ship_city") === "Wien", "Lieferanschrift nicht gespeichert");
    pruefe(await seite.isChecked("#shipping_enabled"), "Lieferanschrift nicht eingeschaltet");
    pruefe(!(await seite.isChecked("#epc_qr_shown")), "EPC-QR-Schalter nicht gespeichert");
    pruefe(await seite.inputValue("#sepa_iban") === "DE89370400440532013000", "Mandat nicht gespeichert");
    await bild("02-gespeichert");
    const kundenSeite = seite.url().replace(/\?.*$/, "");
    await seite.goto(kundenSeite + "?tab=other");
    await bild("03-sonstiges");
    pruefe(await seite.isVisible("#kunden-mandate >> text=alle Betriebe"), "Mandat fehlt unter Sonstiges");
    // the delivery address stays a delivery address: the billing fields stay empty
    await seite.goto(kundenSeite + "?tab=master");
    pruefe(await seite.inputValue("#street") === "", "Lieferanschrift als Rechnungsanschrift gezeigt");
  });

  await fall("Kontakte: Live-Suche der Liste", async () => {
    sql(db, `INSERT INTO contacts (contact_number, first_name, last_name, company, city) VALUES
      ('K-E2E-1', 'Jörg', 'Müller', 'Müllerei Süd', 'Ulm'), ('K-E2E-2', 'Anna', 'Adler', NULL, 'Bonn');`);
    await seite.goto(basis + "/contacts");
    pruefe(await seite.isVisible("#kontakte-liste >> text=Müllerei Süd"), "Kontakt fehlt in der Liste");
    const feld = "#kontakte-suche";
    await seite.fill(feld, "M");
    await seite.waitForTimeout(700);
    pruefe(await seite.isHidden("#kontakte-treffer"), "Liste offen bei einem Zeichen");
    await seite.fill(feld, "Ad");
    await seite.waitForSelector("#kontakte-treffer:not([hidden]) >> text=Adler, Anna (K-E2E-2) – Bonn");
    await bild("04-treffer");
    await seite.press(feld, "Escape");
    pruefe(await seite.isHidden("#kontakte-treffer"), "Escape schließt nicht");
    await seite.fill(feld, "zzzz");
    await seite.waitForSelector("#kontakte-treffer:not([hidden]) >> text=Keine Treffer");
    await seite.fill(feld, "Ulm");
    await seite.waitForSelector("#kontakte-treffer >> text=Müllerei Süd – Müller, Jörg (K-E2E-1) – Ulm");
    // a click elsewhere closes the list
    await seite.click("h1");
    pruefe(await seite.isHidden("#kontakte-treffer"), "Klick daneben schließt nicht");
  });
};
