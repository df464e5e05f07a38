// Dunning form: the summary follows the fee and interest typed in German
// form; the created dunning is deleted only after the confirmation.
"use strict";

module.exports = async (t) => {
  const { seite, basis, db, sql, fall, pruefe, bild, anmelden, ADMIN_PW, abfrage, tagBerlin } = t;

  await fall("Mahnung: Summe rechnet mit, Löschen fragt nach", async () => {
    const tag = tagBerlin;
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

  await fall("Mahnwesen: überfällige Rechnungen seitenweise, Stände, nächste Stufe", async () => {
    // 105 overdue invoices of a business of their own (the first keeps its
    // figures for the other walks): two pages of 100; one blocked, one
    // waiting (due yesterday, before the first level's 14 days).
    const tag = tagBerlin;
    sql(db, "INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('Mahnseiten E2E GmbH', 'e2e-mahn-80', 'standard', 1);");
    const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'e2e-mahn-80';");
    let zeilen = "";
    for (let i = 0; i < 105; ++i)
      zeilen += `${i ? "," : ""}(${9100 + i}, ${betrieb}, 'invoice', 'RE-UEB-${String(i).padStart(3, "0")}', '${tag(-60)}', 9001, ` +
        `'overdue', '${i === 104 ? tag(-1) : tag(-30 - (i % 20))}', 11.9, 0, 1)`;
    sql(db, `INSERT INTO documents (id, betrieb_id, document_type, document_number, document_date, customer_id, status,
  due_date, total_gross, paid_amount, is_locked) VALUES ${zeilen};
INSERT INTO dunning_blocks (document_id, reason) VALUES (9103, 'Klärung');`);
    await seite.goto(basis + "/dashboard");
    await Promise.all([seite.waitForNavigation(), seite.selectOption("#kh-betrieb-auswahl", betrieb)]);
    const zeilenDerSeite = async () => seite.locator("#mahn-ueberfaellig tbody tr").count();
    await seite.goto(basis + "/betriebe/dunnings?tab=ueberfaellig");
    pruefe(await zeilenDerSeite() === 100, "Seite 1: " + await zeilenDerSeite());
    await Promise.all([seite.waitForURL(/page=2/), seite.click("#mahn-seiten a.page-link:text-is('2')")]);
    pruefe(await zeilenDerSeite() === 5, "Seite 2: " + await zeilenDerSeite());
    await bild("mahnwesen-ueberfaellig-seite2");
    await Promise.all([seite.waitForURL(/page=1/), seite.click("#mahn-seiten a.page-link:text-is('1')")]);
    pruefe(await zeilenDerSeite() === 100, "zurück auf Seite 1: " + await zeilenDerSeite());
    // Every state's button filters the tab and marks itself.
    const staende = [["fällig", 103], ["wartet", 1], ["Frist läuft", 0], ["gesperrt", 1], ["ausgeschöpft", 0], ["alle", 100]];
    for (const [knopf, anzahl] of staende) {
      await Promise.all([seite.waitForLoadState("load"), seite.click(`a.btn:text-is('${knopf}')`)]);
      await seite.waitForSelector(`a.btn.active:text-is('${knopf}')`);
      const n = anzahl ? await zeilenDerSeite() : 0;
      pruefe(n === Math.min(anzahl, 100), `${knopf}: ${n} Zeilen`);
      if (!anzahl) pruefe(await seite.isVisible("#mahn-keine-ueberfaelligen"), `${knopf}: kein Hinweis`);
    }
    // The waiting one can be ticked, the blocked one not; the first level
    // for two ticked invoices with a deadline of 14 days.
    await seite.click("a.btn:text-is('wartet')");
    await seite.waitForSelector("a.btn.active:text-is('wartet')");
    pruefe(!(await seite.isChecked("tr[data-rechnung='9204'] input[type=checkbox]")), "wartende vorausgewählt");
    await seite.click("a.btn:text-is('gesperrt')");
    await seite.waitForSelector("a.btn.active:text-is('gesperrt')");
    pruefe(await seite.locator("tr[data-rechnung='9103'] input[type=checkbox]").count() === 0, "gesperrte wählbar");
    await seite.click("a.btn:text-is('fällig')");
    await seite.waitForSelector("a.btn.active:text-is('fällig')");
    await seite.evaluate(() => document.querySelectorAll("#mahn-ueberfaellig input[name=document_ids]").forEach((c) => { c.checked = false; }));
    await seite.check("tr[data-rechnung='9100'] input[type=checkbox]");
    await seite.check("tr[data-rechnung='9101'] input[type=checkbox]");
    await seite.selectOption("#mahn-ueberfaellig select[name=frist_tage]", "14");
    await Promise.all([seite.waitForNavigation(), seite.click("#mahn-ueberfaellig button:has-text('Nächste Mahnstufe erstellen')")]);
    pruefe(abfrage("SELECT COUNT(*) FROM dunnings WHERE document_id IN (9100, 9101) AND level = 1;") === "2", "keine zwei Mahnungen");
    pruefe(abfrage(`SELECT COUNT(*) FROM dunnings WHERE document_id IN (9100, 9101) AND new_due_date = '${tag(14)}';`) === "2",
      "Frist nicht 14 Tage: " + abfrage("SELECT new_due_date FROM dunnings WHERE document_id = 9100;"));
    pruefe(abfrage("SELECT COUNT(*) FROM dunnings WHERE document_id BETWEEN 9102 AND 9204;") === "0", "ungewählte gemahnt");
    // The new dunnings stand preselected in the history.
    pruefe(await seite.isVisible("#mahn-neu"), "nicht im Verlauf: " + seite.url());
    await seite.goto(basis + "/betriebe/dunnings?tab=ueberfaellig");
    await seite.click("a.btn:text-is('Frist läuft')");
    await seite.waitForSelector("a.btn.active:text-is('Frist läuft')");
    pruefe(await zeilenDerSeite() === 2, "Frist läuft: " + await zeilenDerSeite());
    await bild("mahnwesen-ueberfaellig-frist");
    // Back to the first business for the other walks.
    await Promise.all([seite.waitForNavigation(), seite.selectOption("#kh-betrieb-auswahl", "1")]);
  });
};
