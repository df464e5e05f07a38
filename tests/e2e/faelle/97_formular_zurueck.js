// A refused form keeps what was typed, in the browser: a vehicle on the
// business's vehicle tab, a contact person in the dialog of the customer
// page and a task comment, each with one text longer than its column (typed
// past the field's own limit, as a script or a pasted text would). The page
// the server leads back to opens the tab or the dialog, shows the message
// beside the field and every value as it was typed; nothing is stored.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  // Past maxlength, as the browser itself would not let one type it.
  const setzen = (sel, wert) =>
    seite.evaluate(([s, w]) => {
      const f = document.querySelector(s);
      f.removeAttribute("maxlength");
      f.value = w;
    }, [sel, wert]);

  await fall("Formular zurück: Fahrzeug im Reiter, Kontaktperson im Dialog, Kommentar", async () => {
    await anmelden("admin", ADMIN_PW);
    const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");

    // The vehicle form on its tab: back on the tab, the name kept and marked.
    const fahrzeugeVorher = abfrage("SELECT COUNT(*) FROM betrieb_vehicles;");
    await seite.goto(`${basis}/betriebe/${betrieb}/edit?tab=tab-fahrzeuge`);
    const langerName = "Ä".repeat(201);
    await setzen("#veh-name", langerName);
    await seite.fill("#veh-license_plate", "B-ZU 2026");
    await Promise.all([seite.waitForNavigation(), seite.click("#fahrzeug-formular button[type=submit]")]);
    pruefe(await seite.isVisible("#fahrzeug-formular"), "Fahrzeugformular nicht sichtbar: " + seite.url());
    pruefe((await seite.inputValue("#veh-name")) === langerName, "Name nicht behalten");
    pruefe((await seite.inputValue("#veh-license_plate")) === "B-ZU 2026", "Kennzeichen nicht behalten");
    pruefe(await seite.isVisible("#fahrzeug-formular .invalid-feedback >> text=höchstens 200 Zeichen"),
           "Meldung nicht beim Feld");
    pruefe(await seite.evaluate(() => document.activeElement && document.activeElement.id) === "veh-name",
           "Feld nicht im Fokus");
    pruefe(abfrage("SELECT COUNT(*) FROM betrieb_vehicles;") === fahrzeugeVorher, "Fahrzeug gespeichert");
    await bild("01-fahrzeug-zurueck");

    // The contact person's dialog: it opens again with what was typed.
    sql(db, "INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-ZUR-1', 'Zurück GmbH', 1);");
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'K-ZUR-1';");
    await seite.goto(`${basis}/betriebe/customers/${kunde}/edit?tab=master`);
    await seite.click("#kontakt-neu");
    await seite.waitForSelector("#kontakt-dialog.show");
    const langerKontakt = "ö".repeat(201);
    await setzen("#kk-name", langerKontakt);
    await seite.fill("#kk-funktion", "Einkauf");
    await Promise.all([seite.waitForNavigation(), seite.click("#kontakt-dialog button[type=submit]")]);
    await seite.waitForSelector("#kontakt-dialog.show");
    pruefe((await seite.inputValue("#kk-name")) === langerKontakt, "Kontaktname nicht behalten");
    pruefe((await seite.inputValue("#kk-funktion")) === "Einkauf", "Funktion nicht behalten");
    pruefe(await seite.isVisible("#kontakt-dialog .invalid-feedback >> text=höchstens 200 Zeichen"),
           "Meldung nicht beim Kontaktfeld");
    pruefe(abfrage(`SELECT COUNT(*) FROM customers_contacts WHERE customer_id = ${kunde};`) === "0", "Kontakt gespeichert");
    await bild("02-kontakt-zurueck");

    // A comment longer than its column, pasted: the text stays in the box.
    sql(db, "INSERT INTO tasks (title, status, priority) VALUES ('Zurück-Aufgabe', 'open', 'medium');");
    const aufgabe = abfrage("SELECT id FROM tasks WHERE title = 'Zurück-Aufgabe';");
    await seite.goto(`${basis}/tasks/${aufgabe}`);
    const langerKommentar = "Protokoll ".repeat(7000);
    await setzen("#kommentar-text", langerKommentar);
    await Promise.all([seite.waitForNavigation(), seite.click("#kommentar-senden")]);
    pruefe((await seite.inputValue("#kommentar-text")) === langerKommentar, "Kommentar nicht behalten");
    pruefe(await seite.isVisible("text=höchstens 65535 Zeichen"), "Meldung zum Kommentar fehlt");
    pruefe(abfrage(`SELECT COUNT(*) FROM task_comments WHERE task_id = ${aufgabe};`) === "0", "Kommentar gespeichert");
    await bild("03-kommentar-zurueck");
  });
};
