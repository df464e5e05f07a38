// Dunning form: the summary follows the fee and interest typed in German
// form; the created dunning is deleted only after the confirmation.
"use strict";

module.exports = async (t) => {
  const { seite, basis, db, sql, fall, pruefe, bild, anmelden, ADMIN_PW } = t;

  await fall("Mahnung: Summe rechnet mit, Löschen fragt nach", async () => {
    const tag = (n) => new Date(Date.now() + n * 86400000).toISOString().slice(0, 10);
    sql(db, `
INSERT INTO customers (id, customer_number, type, company_name, email) VALUES
  (9001, 'MA-1', 'company', 'Mahn & Co. KG', 'mahn@example.test');
INSERT INTO documents (id, betrieb_id, document_type, document_number, document_date, customer_id, status, due_date,
  total_gross, paid_amount, is_locked) VALUES
  (9001, 1, 'invoice', 'RE-MAHN-1', '${tag(-40)}', 9001, 'open', '${tag(-20)}', 119, 0, 1);
`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/dunnings/new?document_id=9001");
    pruefe(await seite.isVisible("text=Zahlungserinnerung zu Rechnung RE-MAHN-1"), "Überschrift fehlt");
    await seite.fill("#fee", "12,50");
    await seite.fill("#interest", "1.000");
    pruefe((await seite.textContent("#summe-gebuehr")).trim() === "12,50 €", await seite.textContent("#summe-gebuehr"));
    pruefe((await seite.textContent("#summe-zinsen")).trim() === "1.000,00 €", await seite.textContent("#summe-zinsen"));
    pruefe((await seite.textContent("#summe-gesamt")).trim() === "1.131,50 €", await seite.textContent("#summe-gesamt"));
    await seite.fill("#interest", "abc");
    pruefe((await seite.textContent("#summe-gesamt")).trim() === "131,50 €", await seite.textContent("#summe-gesamt"));
    await bild("mahnung-formular");
    // The server refuses what is no number; an empty field means no interest.
    await seite.fill("#interest", "");

    await Promise.all([seite.waitForURL(/\/betriebe\/dunnings\/\d+$/), seite.click("text=Mahnung erstellen")]);
    pruefe(await seite.isVisible("text=(Stufe 1) angelegt."), "Meldung fehlt");
    pruefe(await seite.isVisible("text=nicht versendet"), "Stand fehlt");
    const seiteVorher = seite.url();
    seite.once("dialog", (d) => d.dismiss());
    await seite.click("button:has-text('Löschen')");
    await seite.waitForTimeout(300);
    pruefe(seite.url() === seiteVorher, "ohne Bestätigung gelöscht");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForURL(basis + "/betriebe/dunnings"), seite.click("button:has-text('Löschen')")]);
    await bild("mahnwesen");
  });

  await fall("Rechnungsseite: Mahnverfahren mit Mahnsperre", async () => {
    await seite.goto(basis + "/betriebe/invoices/9001");
    pruefe(await seite.isVisible("#mahnverfahren"), "Mahnpanel fehlt");
    pruefe(await seite.isVisible("#mahnverfahren >> text=Mahnverfahren starten"), "Start fehlt");
    await seite.click("#mahnverfahren summary");
    await seite.fill("#mahnsperre-form input[name=grund]", "Reklamation");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/9001/), seite.click("text=Mahnsperre setzen")]);
    pruefe(await seite.isVisible("text=Mahnsperre gesetzt"), "Meldung fehlt");
    pruefe((await seite.textContent("#mahn-sperre")).includes("Reklamation"), await seite.textContent("#mahn-sperre"));
    pruefe(!(await seite.isVisible("#mahnverfahren >> text=Mahnverfahren starten")), "Start trotz Sperre");
    await bild("rechnung-mahnsperre");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/9001/), seite.click("text=Mahnsperre aufheben")]);
    pruefe(await seite.isVisible("#mahnverfahren >> text=Mahnverfahren starten"), "Start fehlt nach Aufheben");
  });
};
