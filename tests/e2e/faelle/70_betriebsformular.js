// The business form: the active tab survives a save and a failed save,
// account pickers fill their hidden id from a known label and mark an
// unknown one, rate rows are added and removed, the side menu is reordered,
// an entry hidden and the order reset. A further business made on the page
// carries no footer of the company: its footers come from its own fields.
"use strict";

const { execFileSync } = require("child_process");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, sql } = t;

  const bearbeiten = async () => {
    await seite.goto(basis + "/betriebe/list");
    await Promise.all([seite.waitForNavigation(), seite.click("#betriebe-liste tr:has-text('Nordwerk GmbH') a[title=Bearbeiten]")]);
  };
  const aktiverReiter = () => seite.getAttribute("[data-kh-reiter].active", "data-kh-reiter");

  await fall("Betriebsformular: Reiter bleibt nach Speichern und Fehler", async () => {
    await anmelden("admin", ADMIN_PW);
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-mahn]");
    pruefe(await seite.inputValue("#betrieb-formular input[name=_tab]") === "tab-mahn", "_tab nicht gesetzt");
    pruefe(seite.url().includes("tab=tab-mahn"), "Adresse ohne Reiter");
    await seite.fill("#f-mp", "MX");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("text=Betrieb gespeichert."), "Erfolgsmeldung fehlt");
    pruefe(await aktiverReiter() === "tab-mahn", "Reiter nach Speichern");
    pruefe(await seite.inputValue("#f-mp") === "MX", "Präfix nicht gespeichert");

    await seite.click("[data-kh-reiter=tab-steuer]");
    await seite.fill("#f-iban", "DE00123");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("#formular-fehler"), "Fehlermeldung fehlt");
    pruefe((await seite.textContent("#formular-fehler")).includes("IBAN"), "falsche Meldung");
    pruefe(await aktiverReiter() === "tab-steuer", "Reiter nach Fehler");
    await bild("01-fehler");
  });

  await fall("Betriebsformular: Kontenauswahl", async () => {
    sql(db, "INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES ('8400', 'Erlöse 19 % USt', 'revenue');");
    const id = t.abfrage("SELECT id FROM chart_of_accounts WHERE account_number = '8400';");
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-buch]");
    // Typing shows the hits; a click takes one.
    await seite.fill("#p-revenue_account_id", "erlöse 19");
    await seite.click("#p-revenue_account_id ~ ul.kh-trefferliste li:has-text('8400 – Erlöse 19 % USt')");
    pruefe(await seite.inputValue("#p-revenue_account_id") === "8400 – Erlöse 19 % USt", "Text nicht übernommen");
    pruefe(await seite.inputValue("input[type=hidden][name=revenue_account_id]") === id, "id nicht übernommen");
    // A text naming no account empties the id and marks the field once left.
    await seite.fill("#p-receivable_account_id", "9999 gibt es nicht");
    await seite.press("#p-receivable_account_id", "Tab");
    pruefe(await seite.getAttribute("#p-receivable_account_id", "class").then((c) => c.includes("is-invalid")), "unbekanntes Konto nicht markiert");
    pruefe(await seite.inputValue("input[type=hidden][name=receivable_account_id]") === "", "falsche id");
    // It also stops the save.
    await seite.click("#betrieb-speichern");
    await seite.waitForTimeout(400);
    pruefe(!(await seite.isVisible("text=Betrieb gespeichert.")), "gesendet trotz unbekanntem Konto");
    pruefe(await seite.evaluate(() => document.activeElement.id) === "p-receivable_account_id", "Fokus nicht auf dem Feld");
    await seite.fill("#p-receivable_account_id", "");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    await seite.click("[data-kh-reiter=tab-buch]");
    pruefe(await seite.inputValue("#p-revenue_account_id") === "8400 – Erlöse 19 % USt", "Konto nicht gespeichert");
  });

  await fall("Betriebsformular: Stundensätze hinzufügen und entfernen", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-kunden]");
    await seite.click("#std-rate-neu");
    await seite.click("#std-rate-neu");
    const zeilen = seite.locator("tbody[data-kh-zeilen=std-rate] tr");
    pruefe(await zeilen.count() === 2, "zwei Zeilen erwartet");
    await zeilen.nth(0).locator("input[name='std_rate_name[]']").fill("Geselle");
    await zeilen.nth(0).locator("input[name='std_rate_value[]']").fill("52,50");
    await zeilen.nth(1).locator("[data-kh-zeile-weg]").click();
    pruefe(await zeilen.count() === 1, "Zeile nicht entfernt");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await aktiverReiter() === "tab-kunden", "Reiter nach Speichern");
    pruefe(await seite.inputValue("tbody[data-kh-zeilen=std-rate] input[name='std_rate_name[]']") === "Geselle", "Satz fehlt");
    pruefe(await seite.inputValue("tbody[data-kh-zeilen=std-rate] input[name='std_rate_value[]']") === "52,50", "Betrag falsch");
  });

  await fall("Betriebsformular: Menü ordnen, ausblenden, zurücksetzen", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-menue]");
    const erste = await seite.getAttribute("#menue-zeilen li >> nth=0", "data-key");
    await seite.click("#menue-zeilen li >> nth=0 >> [data-kh-runter]");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=1", "data-key") === erste, "nicht verschoben");
    await seite.uncheck("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]");
    await Promise.all([seite.waitForNavigation(), seite.click("#menue-speichern")]);
    pruefe(await seite.isVisible("text=Menü gespeichert."), "Meldung fehlt");
    pruefe(await aktiverReiter() === "tab-menue", "Reiter nach Menü");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=1", "data-key") === erste, "Reihenfolge nicht gespeichert");
    pruefe(!(await seite.isChecked("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]")), "nicht ausgeblendet");
    await bild("02-menue");
    await Promise.all([seite.waitForNavigation(), seite.click("#menue-zuruecksetzen")]);
    pruefe(await seite.isVisible("text=Menü auf die Standardordnung zurückgesetzt."), "Meldung fehlt");
    pruefe(await seite.getAttribute("#menue-zeilen li >> nth=0", "data-key") === erste, "nicht zurückgesetzt");
    pruefe(await seite.isChecked("#menue-zeilen li[data-key=customers] [data-kh-sichtbar]"), "noch ausgeblendet");
  });
  await fall("Betriebsformular: Konten je Steuersatz und Folgeseiten-Briefpapier", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-buch]");
    const zeilen = seite.locator("#steuersatz-konten tbody tr");
    pruefe(await zeilen.count() >= 2, "Steuersatz-Zeilen fehlen");
    pruefe(await seite.isVisible("#steuersatz-konten tr[data-satz='0.00']"), "steuerfreie Zeile fehlt");
    // A rate's account by keyboard: the arrow marks the first hit, Enter takes it.
    const erloes = seite.locator("#steuersatz-konten input[data-kh-konto='vat_revenue_account[0.00]']");
    const erloesId = seite.locator("#steuersatz-konten input[type=hidden][name='vat_revenue_account[0.00]']");
    await erloes.fill("8400");
    await erloes.press("ArrowDown");
    await erloes.press("Enter");
    pruefe(await erloes.inputValue() === "8400 – Erlöse 19 % USt", "Erlöskonto nicht gewählt: " + await erloes.inputValue());
    const wahl = await erloesId.inputValue();
    pruefe(wahl !== "", "keine id");
    // Every rate's fields read one list, sent once.
    pruefe(await seite.locator("#steuersatz-konten select").count() === 0, "noch Auswahllisten je Satz");
    pruefe(await seite.locator("script#kh-konten-listen").count() === 1, "Kontenlisten nicht einmal eingebettet");
    await bild("03-konten-je-satz");
    await seite.click("[data-kh-reiter=tab-pdf]");
    pruefe(await seite.locator("#pdf-schriften tbody tr").count() === 5, "fünf Schriftbereiche erwartet");
    await seite.setInputFiles("#f-bpf", { name: "folge.pdf", mimeType: "application/pdf",
      buffer: Buffer.from("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n") });
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await aktiverReiter() === "tab-pdf", "Reiter nach Speichern");
    pruefe(await seite.isVisible("#folgeseiten-hinterlegt"), "Folgeseiten-Briefpapier nicht hinterlegt");
    await bild("04-schriften-briefpapier");
    await seite.click("[data-kh-reiter=tab-buch]");
    pruefe(await erloesId.inputValue() === wahl, "Erlöskonto des steuerfreien Satzes nicht gespeichert");
    const betriebId = seite.url().match(/betriebe\/(\d+)\/edit/)[1];
    pruefe(t.abfrage(`SELECT revenue_account_id FROM betrieb_vat_accounts WHERE betrieb_id = ${betriebId} AND vat_rate = 0;`) === wahl,
      "nicht in der Datenbank");
  });

  await fall("Betriebsformular: neuer Betrieb mit eigener Fußzeile", async () => {
    sql(db, `INSERT OR REPLACE INTO settings (key, value, category) VALUES ('org_name', 'Nordwerk GmbH', 'organization'),
  ('org_managing_director', 'Nina Nord', 'organization'), ('org_vat_id', 'DE136695976', 'organization'),
  ('org_register_court', 'Amtsgericht Kiel', 'organization'), ('org_register_number', 'HRB 99', 'organization'),
  ('org_bank_iban', 'DE02120300000000202051', 'organization');`);
    const fremd = ["Nina Nord", "DE136695976", "HRB 99", "DE02 1203"];
    await seite.goto(basis + "/betriebe/new");
    pruefe(await seite.locator("input[name^=pdf_footer_]").count() === 0, "Fußzeilen im neuen Formular");
    for (const wert of await seite.locator("#betrieb-formular input[type=hidden]").evaluateAll((l) => l.map((e) => e.value)))
      pruefe(!fremd.some((f) => wert.includes(f)), "verstecktes Feld mit fremden Angaben: " + wert);
    const felder = { "#f-name": "Tischlerei Klein", "#f-slug": "klein-e2e", "#f-legal": "Tischlerei Klein",
      "#f-str": "Lindenweg 7", "#f-plz": "34117", "#f-ort": "Kassel", "#f-tel": "+49 561 987654",
      "#f-email": "info@klein.example", "#f-web": "", "#f-kontakt": "Peter Klein" };
    for (const [sel, wert] of Object.entries(felder)) await seite.fill(sel, wert);
    await seite.click("[data-kh-reiter=tab-steuer]");
    for (const [sel, wert] of Object.entries({ "#f-stnr": "26/234/56789", "#f-ustid": "", "#f-inhaber": "Peter Klein",
      "#f-bank": "Commerzbank", "#f-iban": "DE89370400440532013000", "#f-bic": "COBADEFFXXX" })) await seite.fill(sel, wert);
    await seite.click("[data-kh-reiter=tab-pdf]");
    pruefe(await seite.isVisible("#fusszeilen-neu"), "kein Hinweis auf die Fußzeilen");
    await bild("06-neuer-betrieb");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("text=Betrieb gespeichert."), "nicht gespeichert");
    await seite.goto(basis + "/betriebe/list");
    await Promise.all([seite.waitForNavigation(), seite.click("#betriebe-liste tr:has-text('Tischlerei Klein') a[title=Bearbeiten]")]);
    await seite.click("[data-kh-reiter=tab-pdf]");
    const fuss = [await seite.inputValue("#f-fl"), await seite.inputValue("#f-fm"), await seite.inputValue("#f-fr")].join("\n");
    for (const t of ["Tischlerei Klein", "Inhaber: Peter Klein", "IBAN DE89 3704 0044 0532 0130 00", "Steuernummer: 26/234/56789"])
      pruefe(fuss.includes(t), "Fußzeile ohne " + t + ": " + fuss);
    pruefe(!fremd.some((f) => fuss.includes(f)), "Fußzeile mit fremden Angaben: " + fuss);
    pruefe(await seite.locator(".kh-fusszeile-fremd").count() === 0, "Warnung ohne Grund");
    // A footer with the company's VAT id is named on the page.
    await seite.fill("#f-fr", "USt-IdNr.: DE136695976");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible(".kh-fusszeile-fremd >> text=DE136695976"), "keine Warnung zur fremden USt-IdNr.");
    await bild("07-fremde-fusszeile");
  });

  await fall("Betriebsformular: EÜR-Zeile eines Kontos per Suche", async () => {
    sql(db, "INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, is_active) VALUES ('4610', 'Werbekosten E2E', 'expense', 1);");
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-euer-map]");
    const zeile = seite.locator("#euer-konten tbody tr:has-text('Werbekosten E2E')");
    const feld = zeile.locator("input[type=search]");
    const id = zeile.locator("input[type=hidden]");
    const name = await id.getAttribute("name");
    await feld.fill("werbe");
    const treffer = zeile.locator(".search-results li").first();
    await treffer.waitFor();
    const label = (await treffer.textContent()).trim();
    await treffer.click();
    pruefe(await feld.inputValue() === label, "Bezeichnung nicht übernommen");
    const key = await id.inputValue();
    pruefe(key !== "", "Schlüssel nicht übernommen");
    await bild("05-euer-suche");
    await Promise.all([seite.waitForNavigation(), seite.click("#euer-formular button[type=submit]")]);
    const konto = name.match(/\[(\d+)\]/)[1];
    const betriebId = seite.url().match(/betriebe\/(\d+)\/edit/);
    const gespeichert = t.abfrage(`SELECT group_concat(euer_key) FROM betrieb_euer_accounts WHERE chart_account_id = ${konto} AND betrieb_id = ${betriebId[1]};`);
    pruefe(gespeichert === key, "nicht gespeichert: " + gespeichert + " statt " + key);
    await seite.click("[data-kh-reiter=tab-euer-map]");
    pruefe(await seite.locator(`#euer-konten input[type=hidden][name='${name}']`).inputValue() === key, "Zuordnung nach dem Laden");
  });

  await fall("Betriebsformular: Besteuerungsart mit gültig ab", async () => {
    await bearbeiten();
    await seite.click("[data-kh-reiter=tab-steuer]");
    // the date proposed is today; it cannot lie after today
    const heute = await seite.inputValue("#f-gueltig");
    pruefe(/^\d{4}-\d{2}-\d{2}$/.test(heute), "gültig ab nicht vorbelegt: " + heute);
    pruefe(await seite.getAttribute("#f-gueltig", "max") === heute, "kein Höchstdatum");
    await seite.selectOption("#f-versteuerung", "ist");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.isVisible("text=Betrieb gespeichert."), "Erfolgsmeldung fehlt");
    pruefe(await aktiverReiter() === "tab-steuer", "Reiter nach Speichern");
    pruefe(await seite.inputValue("#f-versteuerung") === "ist", "Besteuerungsart nicht gespeichert");
    const verlauf = await seite.textContent("#f-besteuerung-verlauf");
    pruefe(verlauf.includes("Istversteuerung"), "Verlauf: " + verlauf);
    await bild("08-besteuerungsart");
    // back, as the other cases expect
    await seite.selectOption("#f-versteuerung", "soll");
    await Promise.all([seite.waitForNavigation(), seite.click("#betrieb-speichern")]);
    pruefe(await seite.inputValue("#f-versteuerung") === "soll", "zurück auf Soll");
  });
};
