// The contact form: the name rule checked before sending, mandate and VAT
// rows added and removed, saved, and shown again as text on the edit form
// and the contact page.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db } = t;
  const { abfrage } = t;
  const zeilen = (liste) => seite.locator(liste + " .k-zeile");
  // The values of every field of the rows of one list, row by row.
  const werte = (liste) => seite.$$eval(liste + " .k-zeile", (zs) =>
    zs.map((z) => Array.from(z.querySelectorAll("input")).map((i) => i.value).join("|")));

  await fall("Kontaktformular: Namensregel, Mandate und weitere USt-IdNrn.", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/contacts/new");
    // [salutation, first name, last name, company, message shown before sending]
    const regeln = [
      ["", "", "", "", "Bitte Vor- und Nachname oder einen Firmennamen angeben."],
      ["Herr", "Jan", "", "", "Bitte Vor- und Nachname oder einen Firmennamen angeben."],
      ["Verein", "Jan", "Kurz", "", "Bitte den Namen der Organisation angeben."],
    ];
    const posts = [];
    const merken = (r) => { if (r.method() === "POST") posts.push(r.url()); };
    seite.on("request", merken);
    for (const [anrede, vor, nach, firma, meldung] of regeln) {
      await seite.selectOption("#k-anrede", anrede);
      await seite.fill("#k-vorname", vor);
      await seite.fill("#k-nachname", nach);
      await seite.fill("#k-firma", firma);
      await seite.click("#kontakt-formular > button[type=submit]");
      pruefe((await seite.textContent("#k-namensregel")) === meldung && await seite.isVisible("#k-namensregel"),
        anrede + "/" + vor + "/" + nach + ": " + await seite.textContent("#k-namensregel"));
    }
    seite.off("request", merken);
    pruefe(posts.length === 0 && seite.url() === basis + "/contacts/new", "trotz Namensregel gesendet: " + posts.join(","));
    await bild("01-kontakt-namensregel");

    await seite.selectOption("#k-anrede", "Verein");
    await seite.fill("#k-firma", "Dachverein <i>Nord</i>");
    // three mandate rows, the middle one removed again
    for (let i = 0; i < 3; i++) await seite.click("#k-mandat-neu");
    pruefe(await zeilen("#k-mandate").count() === 3, "drei Mandatszeilen erwartet");
    const mandat = (n) => zeilen("#k-mandate").nth(n).locator("input");
    await mandat(0).nth(0).fill("DE98ZZZ09999999999");
    await mandat(0).nth(1).fill("M-1");
    await mandat(0).nth(2).fill("Miete <b>Lager</b>");
    await mandat(1).nth(1).fill("WEG-DAMIT");
    await mandat(2).nth(1).fill("M-3");
    await zeilen("#k-mandate").nth(1).locator("[data-zeile-weg]").click();
    // two VAT rows, the first removed
    await seite.click("#k-ustid-neu");
    await seite.click("#k-ustid-neu");
    const ustid = (n) => zeilen("#k-ustids").nth(n).locator("input");
    await ustid(0).nth(0).fill("FR12345678901");
    await ustid(1).nth(0).fill("at u 123 456 78");
    await ustid(1).nth(1).fill("VIES <i>geprüft</i>");
    await zeilen("#k-ustids").nth(0).locator("[data-zeile-weg]").click();
    pruefe(await zeilen("#k-mandate").count() === 2 && await zeilen("#k-ustids").count() === 1, "Zeilen nicht entfernt");
    await bild("02-kontakt-zeilen");
    await Promise.all([seite.waitForURL(/\/contacts\/\d+$/), seite.click("#kontakt-formular > button[type=submit]")]);
    pruefe(await seite.isVisible("text=Kontakt angelegt."), "nicht angelegt");
    const id = seite.url().match(/\/contacts\/(\d+)$/)[1];
    pruefe(abfrage(`SELECT group_concat(COALESCE(sepa_creditor_id, '') || '/' || mandate_reference || '/' || COALESCE(description, ''), ';')
        FROM (SELECT * FROM contact_sepa_mandates WHERE contact_id = ${id} ORDER BY id);`) ===
      "DE98ZZZ09999999999/M-1/Miete <b>Lager</b>;/M-3/", "Mandate gespeichert: " +
      abfrage(`SELECT count(*) FROM contact_sepa_mandates WHERE contact_id = ${id};`));
    pruefe(abfrage(`SELECT country_code || '/' || vat_id || '/' || source FROM contact_vat_ids WHERE contact_id = ${id};`) ===
      "AT/ATU12345678/VIES <i>geprüft</i>", "USt-IdNrn. gespeichert");
    // the contact page shows the stored texts as text
    pruefe(await seite.isVisible("text=Miete <b>Lager</b>") && await seite.isVisible("text=VIES <i>geprüft</i>"),
      "Markup nicht als Text auf der Kontaktseite");
    pruefe(await seite.locator("#kh-inhalt b, #kh-inhalt i:not(.bi)").count() === 0, "Markup als Element");
    await bild("03-kontakt-seite");

    // the edit form loads the rows; one mandate removed and one VAT row added
    await seite.goto(basis + "/contacts/" + id + "/edit");
    pruefe(JSON.stringify(await werte("#k-mandate")) === JSON.stringify(["DE98ZZZ09999999999|M-1|Miete <b>Lager</b>", "|M-3|"]),
      "Mandate im Formular: " + JSON.stringify(await werte("#k-mandate")));
    pruefe(JSON.stringify(await werte("#k-ustids")) === JSON.stringify(["ATU12345678|VIES <i>geprüft</i>"]),
      "USt-IdNrn. im Formular: " + JSON.stringify(await werte("#k-ustids")));
    pruefe(await seite.inputValue("#k-firma") === "Dachverein <i>Nord</i>", "Firma");
    await zeilen("#k-mandate").nth(0).locator("[data-zeile-weg]").click();
    await seite.click("#k-ustid-neu");
    await ustid(1).nth(0).fill("CZ12345678");
    await Promise.all([seite.waitForNavigation(), seite.click("#kontakt-formular > button[type=submit]")]);
    pruefe(seite.url() === basis + "/contacts/" + id, "nicht gespeichert: " +
      (await seite.isVisible("#formular-fehler") ? await seite.textContent("#formular-fehler")
        : seite.url() + " " + (await seite.innerText("body")).slice(0, 300)));
    pruefe(await seite.isVisible("text=Kontakt aktualisiert."), "nicht aktualisiert");
    await seite.goto(basis + "/contacts/" + id + "/edit");
    pruefe(JSON.stringify(await werte("#k-mandate")) === JSON.stringify(["|M-3|"]), "nach dem Entfernen: " + JSON.stringify(await werte("#k-mandate")));
    pruefe(JSON.stringify(await werte("#k-ustids")) === JSON.stringify(["ATU12345678|VIES <i>geprüft</i>", "CZ12345678|"]),
      "nach dem Hinzufügen: " + JSON.stringify(await werte("#k-ustids")));
    await bild("04-kontakt-bearbeitet");

    // a refused row keeps every row as entered and stores nothing
    await seite.click("#k-mandat-neu");
    await zeilen("#k-mandate").nth(1).locator("input").nth(0).fill("DE00ZZZ09999999999");
    await Promise.all([seite.waitForNavigation(), seite.click("#kontakt-formular > button[type=submit]")]);
    pruefe(JSON.stringify(await werte("#k-mandate")) === JSON.stringify(["|M-3|", "DE00ZZZ09999999999||"]),
      "Eingaben nach Fehler: " + JSON.stringify(await werte("#k-mandate")));
    pruefe(abfrage(`SELECT count(*) FROM contact_sepa_mandates WHERE contact_id = ${id};`) === "1", "halb gespeichert");
    await bild("05-kontakt-fehler");
  });
};
