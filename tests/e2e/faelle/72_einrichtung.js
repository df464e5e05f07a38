// The setup wizard on a fresh installation of its own (no business yet),
// walked as a new user would: company data, SKR03 with a valid IBAN and VAT
// identifier, a PNG logo, the mail step (its local relay allowed on the
// settings page first), and the end, after which the entry
// has left the menu and the first business is current and takes a customer.
"use strict";

const path = require("path");

module.exports = async (t) => {
  const { seite, kontext, pruefe, fall, bild, ADMIN_PW, warteAufServer, smtp } = t;
  const { ordner, basis, db, server } = await t.frischeInstallation("frisch", { extra: `[security]
session_lifetime = 3600
password_min_length = 10
` });
  const abfrage = (text) => t.abfrage(text, db);
  // Sends the wizard's form and waits until the next page stands.
  const weiter = (knopf = "#einrichtung-formular button[type=submit]:not([name])") => t.absendenUndWarten(knopf);
  const menueHatEinrichtung = () => seite.isVisible("#kh-menue a[href='/einrichtung']");

  try {
    await warteAufServer(basis, server, "Server der frischen Installation");
    await fall("Einrichtung: Assistent einer frischen Installation bis zum ersten Kunden", async () => {
      pruefe(abfrage("SELECT count(*) FROM betriebe;") === "0", "die frische Installation hat schon einen Betrieb");
      await seite.goto(basis + "/login");
      await seite.fill("#username", "admin");
      await seite.fill("#password", ADMIN_PW);
      await Promise.all([seite.waitForNavigation(), seite.click("button[type=submit]")]);
      pruefe(await menueHatEinrichtung(), "Menüeintrag Einrichtung fehlt");
      await seite.click("#kh-menue a[href='/einrichtung']");
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='1']", { state: "attached" });

      // 1: company data
      await seite.fill("#e-org_name", "Tischlerei Häberle GmbH");
      await seite.fill("#e-org_street", "Werkstattweg");
      await seite.fill("#e-org_house_number", "7");
      await seite.fill("#e-org_zip_code", "72070");
      await seite.fill("#e-org_city", "Tübingen");
      await seite.fill("#e-org_email", "info@haeberle.example");
      // the e-invoice needs the seller's phone: the step asks for it
      pruefe((await seite.textContent("label[for=e-org_phone]")).includes("E-Rechnung"), "Telefon nicht als Angabe der E-Rechnung bezeichnet");
      await seite.fill("#e-org_phone", "07071 123456");
      await bild("01-stammdaten");
      await weiter();

      // 2: chart of accounts, tax data and bank
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='2']", { state: "attached" });
      await seite.check("#e-skr03");
      await seite.fill("#e-org_tax_id", "86015/12345");
      await seite.fill("#e-org_vat_id", "DE123456788");
      await seite.fill("#e-org_bank_name", "Kreissparkasse Tübingen");
      await seite.fill("#e-org_bank_account_holder", "Tischlerei Häberle GmbH");
      await seite.fill("#e-org_bank_iban", "DE89 3704 0044 0532 0130 00");
      await seite.fill("#e-customer_prefix", "TH-");
      // the first invoice number follows the prefix as it is typed
      await seite.fill("#e-invoice_prefix", "TH");
      pruefe(/^TH\d{4}-00001$/.test(await seite.textContent("#e-erste-nummer")), "erste Nummer: " + await seite.textContent("#e-erste-nummer"));
      // a refused IBAN keeps everything entered, the chart choice included
      await seite.fill("#e-org_bank_iban", "DE89 3704 0044 0532 0130 01");
      await weiter();
      pruefe(await seite.isVisible("#einrichtung-fehler >> text=Die IBAN ist ungültig"), "keine Ablehnung der IBAN");
      pruefe(await seite.isChecked("#e-skr03") && await seite.inputValue("#e-org_bank_name") === "Kreissparkasse Tübingen" &&
        await seite.inputValue("#e-customer_prefix") === "TH-", "Eingaben nach der Ablehnung verloren");
      await seite.fill("#e-org_bank_iban", "DE89 3704 0044 0532 0130 00");
      // with the bank account its opening balance, booked as the opening entry
      await seite.check("#e-bankkonto");
      await seite.fill("#e-opening_balance", "8.450,00");
      await bild("02-steuer-bank");
      await weiter();
      const fehler = await seite.locator(".kh-flash.alert-danger").allTextContents();
      pruefe(fehler.length === 0, "Schritt 2 abgelehnt: " + fehler.join(" / "));
      pruefe(abfrage("SELECT count(*) FROM betriebe;") === "1", "kein Betrieb angelegt");

      // 3: letterhead with a PNG logo
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='3']", { state: "attached" });
      const png = await seite.screenshot({ clip: { x: 0, y: 0, width: 120, height: 60 } });
      await seite.setInputFiles("#e-logo", { name: "logo.png", mimeType: "image/png", buffer: png });
      await bild("03-briefvorlage");
      await weiter();

      // 4: outgoing mail against the local SMTP sink, signed in with its
      // account (so the stored password is the one used), a test message,
      // back to step 4 each time; the password never comes back into the page
      await seite.waitForSelector("#einrichtung-smtp");
      pruefe((await seite.inputValue("#e-mail_from_email")) === "info@haeberle.example", "Absender nicht vorbelegt");
      await seite.check("#e-mail_enabled");
      await seite.fill("#e-mail_host", "127.0.0.1");
      await seite.selectOption("#e-mail_encryption", "none");
      await seite.fill("#e-mail_port", String(smtp.port));
      await seite.fill("#e-mail_username", "tester");
      await seite.fill("#e-mail_password", "geheim-123");
      await bild("04-mail");
      await weiter("#einrichtung-smtp-speichern");
      pruefe(seite.url() === basis + "/einrichtung?schritt=4", "nach dem Postausgang: " + seite.url());
      pruefe(await seite.isVisible("text=Postausgang gespeichert."), "Postausgang nicht gespeichert");
      pruefe((await seite.inputValue("#e-mail_password")) === "", "Kennwort steht im Formular");
      pruefe(!(await seite.content()).includes("geheim-123"), "Kennwort im Klartext auf der Seite");
      const vorher = smtp.anzahl();
      // A relay on this machine only once the administrator allows it: the
      // test message is refused before any connection, with the reason.
      await seite.fill("#e-testmail_an", "chef@haeberle.example");
      await weiter("#einrichtung-testmail button[type=submit]");
      const abgelehnt = (await seite.locator(".kh-flash.alert-danger").allTextContents()).join(" / ");
      pruefe(abgelehnt.includes("Der Server „127.0.0.1“ ist dieser Rechner selbst"), "lokales Relay nicht abgelehnt: " + abgelehnt);
      pruefe(smtp.anzahl() === vorher, "die Senke erhielt trotz Ablehnung eine Nachricht");
      await seite.goto(basis + "/settings?tab=security");
      await seite.check("#outbound_internal_hosts");
      await Promise.all([seite.waitForNavigation(), seite.click("#form-security button[type=submit]")]);
      pruefe(await seite.isChecked("#outbound_internal_hosts"), "Freigabe nicht gespeichert");
      await seite.goto(basis + "/einrichtung?schritt=4");
      await seite.fill("#e-testmail_an", "chef@haeberle.example");
      await weiter("#einrichtung-testmail button[type=submit]");
      pruefe(seite.url() === basis + "/einrichtung?schritt=4", "nach der Testnachricht: " + seite.url());
      const testFehler = await seite.locator(".kh-flash.alert-danger").allTextContents();
      pruefe(testFehler.length === 0, "Testnachricht: " + testFehler.join(" / "));
      pruefe(smtp.anzahl() === vorher + 1, "die Senke erhielt keine Testnachricht: " + (await seite.locator(".kh-flash").allTextContents()).join(" / "));
      const testnachricht = smtp.lesen(vorher + 1, path.join(ordner, "testmail-"));
      pruefe(testnachricht.an.length === 1 && testnachricht.an[0].includes("chef@haeberle.example"), "Empfänger: " + JSON.stringify(testnachricht.an));
      await Promise.all([seite.waitForNavigation(), seite.click("#einrichtung-weiter")]);

      // 5: the check list, then the end
      const liste = (await seite.textContent("#einrichtung-pruefliste")).replace(/\s+/g, " ");
      for (const teil of ["Tischlerei Häberle GmbH", "Bankkonten: 1", "Steuerangaben im Briefkopf: vorhanden", "Postausgang eingerichtet"])
        pruefe(liste.includes(teil), "Prüfliste ohne " + teil + ": " + liste);
      pruefe(!liste.includes("fehlt") && !liste.includes("noch nicht angelegt"), "Prüfliste: " + liste);
      await bild("05-pruefliste");
      await weiter("#einrichtung-formular button[type=submit]");
      pruefe(seite.url() === basis + "/dashboard", "nach dem Abschluss: " + seite.url());
      pruefe(await seite.isVisible("text=Einrichtung abgeschlossen."), "Abschlussmeldung fehlt");
      pruefe(!(await menueHatEinrichtung()), "Menüeintrag Einrichtung blieb");
      pruefe(abfrage("SELECT count(*) FROM bank_accounts WHERE replace(iban, ' ', '') = 'DE89370400440532013000';") === "1", "Bankkonto fehlt");
      pruefe(abfrage("SELECT COALESCE(logo_path, '') FROM betriebe;") !== "", "Logo nicht gespeichert");
      pruefe(abfrage("SELECT phone FROM betriebe;") === "07071 123456", "Telefon nicht am Betrieb");

      // the opening balance stands in the books once: the forecast starts
      // from it, the bank page counts it once and offers no second booking
      pruefe(abfrage("SELECT count(*) || '/' || sum(amount) FROM bookings WHERE source_type = 'bank_opening_balance';") === "1/8450",
        "Eröffnungsbuchung: " + abfrage("SELECT count(*) || '/' || sum(amount) FROM bookings WHERE source_type = 'bank_opening_balance';"));
      await seite.goto(basis + "/finance/liquiditaet");
      pruefe((await seite.textContent("#lq-start")).includes("8.450,00"), "Bestand heute: " + await seite.textContent("#lq-start"));
      await bild("05b-liquiditaet");
      await seite.goto(basis + "/finance/bank-accounts");
      pruefe((await seite.textContent(".bankkonto-saldo")).includes("8.450,00"), "Kontostand: " + await seite.textContent(".bankkonto-saldo"));
      pruefe(await seite.locator(".bankkonto-anfangssaldo-buchen").count() === 0, "Anfangssaldo erneut zum Buchen angeboten");

      // the first business is current and takes a customer: its number
      // range (prefix of step 2) gives the customer number
      await seite.goto(basis + "/betriebe/customers/new");
      await seite.selectOption("#type", "company");
      await seite.fill("#company_name", "Erster Kunde AG");
      await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit\?tab=master$/), seite.click("#kunde-speichern")]);
      pruefe(await seite.isVisible("text=Kunde gespeichert."), "Kunde nicht gespeichert");
      await bild("06-erster-kunde");
      const nummer = abfrage("SELECT customer_number FROM customers WHERE company_name = 'Erster Kunde AG';");
      pruefe(/^TH-\d+$/.test(nummer), "Kundennummer nicht aus dem Betrieb: " + nummer);
    });
  } finally {
    await kontext.clearCookies();
    server.kill("SIGTERM");
    await new Promise((r) => (server.exitCode !== null ? r() : server.once("exit", r)));
  }
};
