// Automatic mail attachments at their limits in the browser: the rule form
// takes a file of 5 MB and refuses one byte more; the document mail form
// lists the matching rule preselected, adds up the chosen sizes against 15
// MiB as they change, and keeps all attachments of one mail within 15 MiB,
// refusing an own file that would pass it and taking one just below. Mail stays switched off here: the answer and the database tell.
"use strict";

const fs = require("fs");
const path = require("path");

const MiB = 1048576;

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  const flash = async (text) => {
    const meldungen = await seite.locator(".kh-flash").allTextContents();
    pruefe(meldungen.some((m) => m.includes(text)), "Meldung fehlt: " + text + " – da ist: " + meldungen.join(" | "));
  };
  // Files on disk: the browser reads them itself, much faster than buffers through the driver.
  const ordner = fs.mkdtempSync(path.join(t.arbeit, "va-"));
  const datei = (name, bytes) => {
    const sub = fs.mkdtempSync(path.join(ordner, "d"));
    fs.writeFileSync(path.join(sub, name), Buffer.alloc(bytes, "a"));
    return path.join(sub, name);
  };

  await fall("Versand-Anhänge: Regeldatei bis 5 MB", async () => {
    await anmelden("admin", ADMIN_PW);
    const speichern = async (name, bytes) => {
      await seite.goto(basis + "/betriebe/versand-anhaenge?neu=1");
      await seite.fill("#va-name", name);
      await seite.check("#va-art-offer");
      await seite.fill("#va-text", "Unser Prospekt liegt bei.");
      await seite.setInputFiles("#va-datei", datei("prospekt.txt", bytes));
      await Promise.all([seite.waitForNavigation(), seite.click("#regel-formular button[type=submit]")]);
    };
    await speichern("Prospekt zu groß", 5 * MiB + 1);
    await flash("Die Datei ist größer als 5 MB.");
    pruefe(abfrage("SELECT COUNT(*) FROM mail_auto_attachments WHERE name = 'Prospekt zu groß'") === "0", "zu große Regel gespeichert");
    await bild("zu-gross");

    await speichern("Prospekt", 5 * MiB);
    await flash("Versand-Anhang „Prospekt“ gespeichert.");
    pruefe(abfrage("SELECT file_size FROM mail_auto_attachments WHERE name = 'Prospekt'") === String(5 * MiB), "Regel nicht gespeichert");
    pruefe(await seite.locator("#regeln tr", { hasText: "Prospekt" }).count() === 1, "Regel nicht in der Liste");
    await bild("gespeichert");
  });

  await fall("Versand-Anhänge: alle Anhänge einer Mail höchstens 15 MiB", async () => {
    const vorher = abfrage("SELECT value FROM settings WHERE key = 'mail_enabled'");
    sql(db, `INSERT INTO customers (customer_number, type, company_name, email) VALUES ('VA-1', 'company', 'Grenzhandel GmbH', 'einkauf@grenzhandel.example');
      UPDATE settings SET value = '0' WHERE key = 'mail_enabled';`);
    try {
      const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'VA-1'");
      // its address shows the button that posts the draft
      await seite.goto(basis + "/betriebe/offers/new?customer_id=" + kunde);
      await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+$/), seite.click("#entwurf-anlegen")]);
      const id = Number(/\/(\d+)$/.exec(seite.url())[1]);
      await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");
      await seite.fill("#np-name", "Regalsystem");
      await seite.fill("#np-netto", "480");
      await seite.click("#beleg-neue-position button[type=submit]");
      await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);

      const formular = basis + `/betriebe/documents/${id}/email`;
      await seite.goto(formular);
      const regel = seite.locator("#versand-anhaenge-wahl .form-check", { hasText: "Prospekt: prospekt.txt" });
      pruefe(await regel.count() === 1, "Regel fehlt im Formular");
      pruefe(await regel.locator("input[type=checkbox]").isChecked(), "Regel nicht vorausgewählt");
      pruefe(await regel.locator("input[type=checkbox]").getAttribute("data-groesse") === String(5 * MiB), "Größe der Regel");

      // The form adds up what is chosen as it changes.
      const summe = seite.locator("#mail-anhang-summe");
      pruefe((await summe.textContent()) === "Gewählte Anhänge: 5,00 MB von höchstens 15,00 MB", "Summe: " + await summe.textContent());
      await seite.setInputFiles("#extra_attachments", datei("aufmass.txt", 10 * MiB + 1));
      pruefe((await summe.textContent()).startsWith("Gewählte Anhänge: 15,00 MB von höchstens 15,00 MB – zu groß"), "Summe: " + await summe.textContent());
      pruefe(await summe.evaluate((s) => s.classList.contains("text-danger")), "Überschreitung nicht rot");
      await regel.locator("input[type=checkbox]").uncheck();
      pruefe((await summe.textContent()) === "Gewählte Anhänge: 10,00 MB von höchstens 15,00 MB", "Summe ohne Regel: " + await summe.textContent());
      await regel.locator("input[type=checkbox]").check();

      // An own file of 15 MiB passes the limit together with the PDF: refused, nothing recorded.
      await seite.setInputFiles("#extra_attachments", datei("aufmass.txt", 15 * MiB));
      await Promise.all([seite.waitForNavigation(), seite.click("#mail-senden")]);
      pruefe(seite.url() === formular, "nach dem Senden: " + seite.url());
      const fehler = (await seite.textContent("#mail-fehler")).trim();
      pruefe(/^Die Anhänge sind zusammen 15,\d\d MB groß und überschreiten das Limit von 15 MB\.$/.test(fehler), "Meldung: " + fehler);
      await bild("ueber-15-mib");

      // Just below the limit with the PDF the size check lets the mail through
      // to the sending, which mail switched off ends; the rule's file is left out there.
      const pdf = await seite.request.get(basis + `/betriebe/offers/${id}/pdf`);
      pruefe(pdf.status() === 200, "PDF: " + pdf.status());
      const knapp = 15 * MiB - (await pdf.body()).length - 64 * 1024;
      await seite.setInputFiles("#extra_attachments", datei("aufmass.txt", knapp));
      await Promise.all([seite.waitForNavigation(), seite.click("#mail-senden")]);
      const antwort = (await seite.textContent("#mail-fehler")).trim();
      pruefe(antwort === "E-Mail-Versand fehlgeschlagen.", "Antwort knapp unter der Grenze: " + antwort);
      pruefe(abfrage(`SELECT COALESCE(email_sent_at, '') FROM documents WHERE id = ${id}`) === "", "Versand vermerkt");
      pruefe(abfrage("SELECT COUNT(*) FROM mail_auto_attachment_log") === "0", "Versand-Anhang protokolliert");
      await bild("unter-15-mib");
    } finally {
      sql(db, `UPDATE settings SET value = '${vorher}' WHERE key = 'mail_enabled'`);
    }
  });
};
