// A project billed to its last payment in the browser: a bill of quantities
// whose mask uses the largest ordinal numbers read in and made an offer; a
// measurement of one position billed first, then "Alle offenen abrechnen"
// asks before billing that position again; a down payment paid after the
// final invoice's draft is deducted in full; the project head, the
// post-calculation and the evaluation show what the invoices bill; the
// final invoice's GAEB invoice file holds every line, read back by xmllint;
// and an appointment of next month books no time.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

// Mask 3/3/4/1 with the largest ordinal 999.999.9999 in use.
function lvDatei() {
  const pos = (rno, kurz, menge, einheit) =>
    `<Item RNoPart="${rno}"><Qty>${menge}</Qty><QU>${einheit}</QU><Description><CompleteText><OutlineText><OutlTxt>` +
    `<TextOutlTxt><span>${kurz}</span></TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></Item>`;
  const stufe = (typ, laenge) => `<BoQBkdn><Type>${typ}</Type><Length>${laenge}</Length><Num>Yes</Num></BoQBkdn>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<GAEB xmlns="http://www.gaeb.de/GAEB_DA_XML/DA83/3.3"><GAEBInfo><Version>3.3</Version><ProgName>AVA</ProgName></GAEBInfo>
<PrjInfo><NamePrj>Bad Schlussweg</NamePrj><Cur>EUR</Cur></PrjInfo><Award><DP>83</DP>
<BoQ ID="B1"><BoQInfo><Name>LV-SG</Name>${stufe("BoQLevel", 3)}${stufe("BoQLevel", 3)}${stufe("Item", 4)}${stufe("Index", 1)}</BoQInfo><BoQBody>
<BoQCtgy RNoPart="001"><LblTx><p>Fliesen</p></LblTx><BoQBody><BoQCtgy RNoPart="001"><LblTx><p>Boden</p></LblTx><BoQBody><Itemlist>` +
    pos("0010", "Bodenfliesen verlegen", 20, "m2") + pos("0020", "Sockelleiste", 12, "m") +
    `</Itemlist></BoQBody></BoQCtgy></BoQBody></BoQCtgy>
<BoQCtgy RNoPart="999"><LblTx><p>Sonstiges</p></LblTx><BoQBody><BoQCtgy RNoPart="999"><LblTx><p>Kleinleistungen</p></LblTx><BoQBody><Itemlist>` +
    pos("9999", "Silikonfuge", 8, "m") +
    `</Itemlist></BoQBody></BoQCtgy></BoQBody></BoQCtgy></BoQBody></BoQ></Award></GAEB>`;
}

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit, verkaeuferStammdaten } = t;
  const { abfrage } = t;
  const geld = (x) => Number(x).toLocaleString("de-DE", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " €";
  let projektUrl = "", pid = "", messung = "", schluss = "";

  // Finalises the document shown, confirming its question.
  const finalisieren = async () => {
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
    pruefe(!(await seite.isVisible(".alert-danger")), "Finalisieren: " + (await seite.locator(".alert").allTextContents()).join(" | "));
  };
  const zahlen = async (betrag) => {
    await seite.fill("#beleg-zahlung-form input[name=amount]", betrag);
    await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
    pruefe(await seite.isVisible("text=Zahlung über"), "Zahlung ohne Bestätigung: " + (await seite.locator(".alert").allTextContents()).join(" | "));
  };

  await fall("Schlussgeld: Aufmaß abgerechnet, dann fragt „Alle offenen abrechnen“", async () => {
    verkaeuferStammdaten();
    sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type, report_key) VALUES
        ('1718', 'Erhaltene, versteuerte Anzahlungen 19 % USt', 'liability', 'down_payments');
      UPDATE betriebe SET gaeb_enabled = 1, gaeb_version = '3.3' WHERE id = 1;
      INSERT INTO customers (customer_number, company_name, is_active, electronic_address, electronic_address_scheme)
        VALUES ('K-SG-1', 'Bauherrin Schlussweg', 1, 'rechnung@schlussweg.example', 'EM');
      INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city)
        SELECT id, 'both', 1, 'Bauherrin Schlussweg', 'Fugenweg', '3', '34117', 'Kassel' FROM customers WHERE customer_number = 'K-SG-1';`);
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/projects/new");
    await seite.fill("#pf-name", "Bad Schlussweg");
    await seite.fill("#pf-kunde", "Schlussweg");
    await seite.click("#pf-kunde-feld .search-results li >> text=Bauherrin Schlussweg");
    if (await seite.isVisible("#pf-betrieb")) await seite.selectOption("#pf-betrieb", "1");
    await seite.fill("#pf-satz", "60");
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    projektUrl = seite.url();
    pid = projektUrl.match(/projects\/(\d+)$/)[1];

    // the bill read in for the project, priced, made an offer and finalised
    await seite.goto(basis + "/betriebe/gaeb");
    if (!(await seite.isVisible("#gaeb-import"))) {
      await seite.click("#gaeb-upload-oeffnen");
      await seite.waitForSelector("#gaeb-import", { state: "visible" });
    }
    await seite.fill("#gaeb-kunde", "K-SG-1 Bauherrin Schlussweg");
    await seite.dispatchEvent("#gaeb-kunde", "input");
    await seite.selectOption("#gaeb-projekt", pid);
    const datei = path.join(arbeit, "LV Schlussweg.X83");
    fs.writeFileSync(datei, lvDatei());
    await seite.setInputFiles("#gaeb-datei", datei);
    await Promise.all([seite.waitForURL(/\/betriebe\/gaeb\/\d+$/), seite.click("#gaeb-einlesen")]);
    const lvUrl = seite.url();
    for (const [n, ep] of [[0, "45"], [1, "12"], [2, "6,50"]])
      await seite.fill(`#gaeb-positionen tr.gaeb-position >> nth=${n} >> input.gaeb-ep`, ep);
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-preise-speichern")]);
    await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+$/), seite.click("#gaeb-angebot")]);
    await finalisieren();
    // an offer of the project's bill stands in the project at once; any
    // other is loaded as its collective entry
    if (abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND entry_type = 'offer';`) === "0") {
      await seite.goto(projektUrl + "/entries/new");
      await seite.selectOption("#ef-art", "offer");
      await seite.selectOption("#al-angebot", { index: 1 });
      await Promise.all([seite.waitForNavigation(), seite.click("#angebot-laden button[type=submit]")]);
    }
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid} AND entry_type = 'offer';`) === "1",
      "Angebot nicht im Projekt: " + (await seite.locator(".alert").allTextContents()).join(" | "));

    // the measurement of 001.001.0010, taken over and billed alone
    sql(db, `INSERT INTO project_measurements (project_id, title, unit_code, unit_price, tax_rate, gaeb_item_id)
        SELECT ${pid}, 'Bodenfliesen verlegen', 'MTK', 45, 19, i.id FROM gaeb_lv_items i JOIN gaeb_lvs l ON l.id = i.lv_id
        WHERE l.project_id = ${pid} AND i.oz = '001.001.0010';
      INSERT INTO project_measurement_lines (measurement_id, sort_order, description, factor, quantity)
        SELECT MAX(id), 1, 'Bad', 22, 22 FROM project_measurements;`);
    await seite.goto(projektUrl + "/aufmass");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-aufmass-uebernehmen")]);
    messung = abfrage(`SELECT id FROM erp_project_entries WHERE project_id = ${pid} AND title LIKE 'Aufmaß:%';`);
    pruefe(messung !== "", "Aufmaß nicht übernommen");
    await seite.goto(projektUrl);
    await seite.check(`#eintrag-${messung} input[name=entry_ids]`);
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#abrechnen-auswahl")]);
    await finalisieren();

    // billing everything open: the position is billed already, so the page asks
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForNavigation(), seite.click("#abrechnen-alle")]);
    pruefe(seite.url().includes("/abrechnung"), "nicht zur Abfrage geführt: " + seite.url());
    const warnung = (await seite.locator(".alert").allTextContents()).join(" | ");
    pruefe(warnung.includes("„001.001.0010 Bodenfliesen verlegen“ ist mit „Aufmaß: Bodenfliesen verlegen“ bereits abgerechnet"),
      "keine Rückfrage: " + warnung);
    pruefe(abfrage(`SELECT COUNT(*) FROM documents WHERE project_id = ${pid} AND document_type = 'invoice';`) === "1",
      "ohne Rückfrage abgerechnet");
    const frage = seite.locator("#doppelt .kh-doppelt[data-abgerechnet='2']");
    pruefe(await frage.count() === 1, "Rückfrage nicht in der Tabelle: " + await seite.locator("#doppelt").count());
    const zeile = (await frage.textContent()).replace(/\s+/g, " ");
    pruefe(zeile.includes("20 m²") && zeile.includes("22 m²") && zeile.includes("bereits abgerechnet"), "Mengen: " + zeile);
    pruefe(!/\b(MTK|C62|HUR)\b/.test(zeile) && (zeile.match(/001\.001\.0010/g) || []).length === 1, "Einheiten/OZ: " + zeile);
    await bild("01-rueckfrage");
  });

  await fall("Schlussgeld: Anzahlung, Schlussrechnung, Zahlung nach dem Entwurf", async () => {
    // work without a position of the bill
    await seite.goto(projektUrl + "/entries/new");
    await seite.fill("#ef-datum", "2026-12-14");
    await seite.fill("#ef-titel", "Regiearbeiten");
    await seite.fill("#ef-menge", "3");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(await seite.isVisible("text=Position gespeichert."), "keine Bestätigung nach dem Speichern");

    await seite.goto(projektUrl + "/abrechnung");
    await seite.fill("#ab-betrag", "500");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#abschlag-anlegen")]);
    const anzahlung = seite.url().match(/invoices\/(\d+)$/)[1];
    pruefe(!(await seite.isVisible("text=lassen sich nicht aufteilen")), "Aufteilungshinweis ungefragt");
    await finalisieren();
    await zahlen("200,00");

    // the final invoice, the question answered: the offer's 001.001.0010 not again
    await seite.goto(projektUrl + "/abrechnung");
    await seite.check("#doppelt .kh-doppelt[data-abgerechnet='2'] input[value=weglassen]");
    await seite.check("#schluss-offene");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#schluss-anlegen")]);
    schluss = seite.url().match(/invoices\/(\d+)$/)[1];
    const zeilen = abfrage(`SELECT group_concat(COALESCE(gaeb_oz, '-') || ':' || quantity || ':' || line_net, ';') FROM
      (SELECT gaeb_oz, quantity, line_net FROM document_items WHERE document_id = ${schluss} ORDER BY position, id);`);
    pruefe(!zeilen.includes("001.001.0010"), "Position zweimal abgerechnet: " + zeilen);
    pruefe(zeilen.includes("001.001.0020:12:144") && zeilen.includes("999.999.9999:8:52") && zeilen.includes("-:3:180"),
      "Zeilen der Schlussrechnung: " + zeilen);

    // the rest of the down payment arrives after the draft: the draft follows
    await seite.goto(basis + `/betriebe/invoices/${anzahlung}`);
    await zahlen("395,00");
    await seite.goto(basis + `/betriebe/invoices/${schluss}`);
    const abzug = (await seite.textContent(`#beleg-abzuege tr[data-beleg='${anzahlung}']`)).replace(/\s+/g, " ");
    pruefe(abzug.includes(geld(500)) && abzug.includes(geld(95)) && abzug.includes(geld(595)), "Abzug im Entwurf: " + abzug);
    await finalisieren();
    pruefe(abfrage(`SELECT net_amount || '/' || vat_amount FROM document_down_payments WHERE final_document_id = ${schluss};`) === "500/95",
      "Abzug beim Finalisieren: " + abfrage(`SELECT net_amount, vat_amount FROM document_down_payments WHERE final_document_id = ${schluss};`));
    const offen = abfrage(`SELECT ROUND(total_gross - paid_amount, 2) FROM documents WHERE id = ${schluss};`);
    const brutto = abfrage(`SELECT total_gross FROM documents WHERE id = ${schluss};`);
    pruefe(Math.abs(Number(offen) - (Number(brutto) - 595)) < 0.005, `offen ${offen} bei ${brutto} brutto`);
    await bild("02-schlussrechnung");
  });

  await fall("Schlussgeld: Projektkopf, Nachkalkulation und Auswertung gleich den Rechnungen", async () => {
    const netto = Number(abfrage(`SELECT SUM(subtotal_net) FROM documents WHERE project_id = ${pid} AND document_type = 'invoice'
      AND COALESCE(invoice_kind, 'standard') <> 'down_payment';`));
    await seite.goto(projektUrl);
    const kopf = (await seite.textContent("#projekt-kennzahlen")).replace(/\s+/g, " ");
    pruefe(kopf.includes("Abgerechnet: " + geld(netto)), `Kopf ${kopf}, Rechnungen netto ${netto}`);
    await seite.goto(projektUrl + "/nachkalkulation");
    const kalk = (await seite.textContent("body")).replace(/\s+/g, " ");
    pruefe(kalk.includes(geld(netto)), "Nachkalkulation ohne " + geld(netto));
    await seite.goto(basis + "/projects/auswertung?alle=1");
    pruefe((await seite.textContent("h1")).includes("Nachkalkulation"), "Seitentitel der Auswertung: " + await seite.textContent("h1"));
    const projektZeile = (await seite.textContent(`#aw-projekte tr:has-text('Bad Schlussweg')`)).replace(/\s+/g, " ");
    pruefe(projektZeile.includes(geld(netto)), "Auswertung: " + projektZeile);
    pruefe(!(await seite.textContent("body")).includes("h Std."), "Stunden doppelt benannt");
  });

  await fall("Schlussgeld: die GAEB-Rechnung der Schlussrechnung mit jeder Zeile", async () => {
    await seite.goto(basis + `/betriebe/invoices/${schluss}`);
    const [dl] = await Promise.all([seite.waitForEvent("download"), seite.click(`a[href='/betriebe/documents/${schluss}/gaeb']`)]);
    const ziel = path.join(arbeit, "schluss.X89");
    await dl.saveAs(ziel);
    pruefe(dl.suggestedFilename().endsWith(".X89"), "Dateiname " + dl.suggestedFilename());
    const xpath = (ausdruck) => execFileSync("xmllint", ["--xpath", ausdruck, ziel]).toString().trim();
    pruefe(xpath("string(//*[local-name()='DP'])") === "89", "keine Rechnung (X89)");
    // every line of the invoice: the two offer lines at their ordinal
    // numbers, the work without a position in a free section of the mask
    const items = xpath("count(//*[local-name()='Item'])");
    pruefe(items === "3", "Positionen in der X89: " + items);
    for (const [pfad, menge] of [
      ["//*[local-name()='BoQCtgy'][@RNoPart='001']/*/*[local-name()='BoQCtgy'][@RNoPart='001']//*[local-name()='Item'][@RNoPart='0020']", "12.000"],
      ["//*[local-name()='BoQCtgy'][@RNoPart='999']//*[local-name()='Item'][@RNoPart='9999']", "8.000"],
      ["//*[local-name()='BoQCtgy'][@RNoPart='002']/*/*[local-name()='BoQCtgy'][@RNoPart='999']//*[local-name()='Item'][@RNoPart='0010']", "3.000"]]) {
      const q = xpath(`string(${pfad}/*[local-name()='Qty'])`);
      pruefe(q === menge, `${pfad}: Menge ${q}`);
    }
    pruefe(xpath("count(//*[local-name()='BoQCtgy'][@RNoPart='001'][not(ancestor::*[local-name()='BoQCtgy'])]" +
      "//*[local-name()='Item'][@RNoPart='0010'])") === "0", "die nicht abgerechnete Position steht in der X89");
  });

  await fall("Schlussgeld: ein Termin im nächsten Monat bucht keine Zeit", async () => {
    const jetzt = new Date();
    const naechster = new Date(Date.UTC(jetzt.getUTCFullYear(), jetzt.getUTCMonth() + 1, 15));
    const tag = naechster.toISOString().slice(0, 10);
    await seite.goto(basis + `/calendar/appointments/new?date=${tag}&project=${pid}`);
    pruefe((await seite.inputValue("select[name=status]")) === "planned", "vorgeschlagener Status: " + await seite.inputValue("select[name=status]"));
    await seite.fill("input[name=title]", "Abnahme Schlussweg");
    const vorher = abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid};`);
    await Promise.all([seite.waitForNavigation(), seite.click("#termin-formular button[type=submit]")]);
    pruefe((await seite.locator(".alert").allTextContents()).join(" ").includes("Termin gespeichert."), "Termin nicht gespeichert");
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_appointments WHERE title = 'Abnahme Schlussweg' AND status = 'planned';`) === "1",
      "Termin nicht geplant gespeichert");
    pruefe(abfrage(`SELECT COUNT(*) FROM erp_project_entries WHERE project_id = ${pid};`) === vorher, "Termin hat Zeit gebucht");
  });
};
