// GAEB bills of quantities in the browser: the business's GAEB tab switches
// the interface on, a file is read in with its customer and a project
// narrowed to that customer, prices are typed (the total follows) and
// saved, proposals asked for, a position switched to "nicht anbieten" and
// back, the assignment changed, every export of the menu and the original
// downloaded and read by xmllint, an offer made, and the bill deleted.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

function lvDatei() {
  const pos = (rno, kurz, inner) =>
    `<Item RNoPart="${rno}">${inner}<Description><CompleteText><OutlineText><OutlTxt><TextOutlTxt><span>${kurz}</span>` +
    `</TextOutlTxt></OutlTxt></OutlineText></CompleteText></Description></Item>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<GAEB xmlns="http://www.gaeb.de/GAEB_DA_XML/DA83/3.3"><GAEBInfo><Version>3.3</Version><ProgName>AVA</ProgName></GAEBInfo>
<PrjInfo><NamePrj>Kita Sonnenschein</NamePrj><Cur>EUR</Cur></PrjInfo><Award><DP>83</DP>
<OWN><Address><Name1>Stadt Browserhausen</Name1><Street>Rathausplatz 1</Street><PCode>34117</PCode><City>Kassel</City></Address><AwardNo>V-2026-9</AwardNo></OWN>
<BoQ ID="B1"><BoQInfo><Name>LV1</Name></BoQInfo><BoQBody><BoQCtgy RNoPart="01"><LblTx><p>Rohbau</p></LblTx><BoQBody><Itemlist>` +
    pos("0010", "Mauerwerk KS 24", "<Qty>10</Qty><QU>m2</QU>") +
    pos("0020", "Beton C25/30", "<Qty>4</Qty><QU>m3</QU>") +
    `</Itemlist></BoQBody></BoQCtgy></BoQBody></BoQ></Award></GAEB>`;
}

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const xmlGut = (inhalt, name) => {
    const datei = path.join(arbeit, name);
    fs.writeFileSync(datei, inhalt);
    execFileSync("xmllint", ["--noout", datei]);
  };
  let lvUrl = "";
  // The walks share one database: every query names this walk's bill.
  const lvId = () => lvUrl.split("/").pop();

  await fall("GAEB: Schalter, Einlesen, Preise, Export, Angebot, Löschen", async () => {
    const betrieb = abfrage("SELECT id FROM betriebe WHERE slug = 'nord';");
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-GAEB-1', 'Bauamt Browserhausen', 1);
INSERT INTO erp_projects (project_number, name, betrieb_id, customer_id, status) VALUES
  ('P-GAEB-1', 'Kita Neubau', ${betrieb}, (SELECT id FROM customers WHERE customer_number = 'K-GAEB-1'), 'active'),
  ('P-GAEB-2', 'Fremdes Projekt', ${betrieb}, NULL, 'active');
INSERT INTO products (sku, name, price_net, is_active) VALUES ('GAEB-KK', 'Kabelkanal', 7.5, 1);
INSERT INTO product_variants (product_id, sku, price_net, is_active) SELECT id, 'GAEB-KK-1', 7.5, 1 FROM products WHERE sku = 'GAEB-KK';`);
    await anmelden("admin", ADMIN_PW);

    // the business form's GAEB tab
    await seite.goto(basis + `/betriebe/${betrieb}/edit?tab=tab-gaeb`);
    pruefe(await seite.isVisible("#tab-gaeb"), "GAEB-Reiter nicht sichtbar");
    await seite.check("#gaeb-enabled");
    await seite.selectOption("#gaeb-version", "3.2");
    await bild("01-reiter");
    // The form page already carries the tab in its address: wait for the save's own page.
    await Promise.all([seite.waitForNavigation(), seite.click("#gaeb-einstellungen-speichern")]);
    pruefe(seite.url().includes("tab=tab-gaeb"), "nicht zurück im GAEB-Reiter: " + seite.url());
    pruefe(abfrage(`SELECT gaeb_enabled || ' ' || gaeb_version FROM betriebe WHERE id = ${betrieb};`) === "1 3.2",
      "Schalter nicht gespeichert");
    await seite.selectOption("#gaeb-version", "3.3");
    await Promise.all([seite.waitForNavigation(), seite.click("#gaeb-einstellungen-speichern")]);
    pruefe(seite.url().includes("tab=tab-gaeb"), "nicht zurück im GAEB-Reiter: " + seite.url());

    // the upload form: the project choice follows the customer
    await seite.goto(basis + "/betriebe/gaeb");
    // Other walks may have left bills of this business (the walks share one database).
    if (abfrage(`SELECT COUNT(*) FROM gaeb_lvs WHERE betrieb_id = ${betrieb};`) === "0") {
      pruefe(await seite.isVisible("#gaeb-leer"), "leere Liste ohne Hinweis");
      pruefe(await seite.isVisible("#gaeb-import"), "Formular bei leerer Liste zugeklappt");
    } else {
      await seite.click("#gaeb-upload-oeffnen");
      await seite.waitForSelector("#gaeb-import", { state: "visible" });
    }
    await seite.fill("#gaeb-kunde", "K-GAEB-1 Bauamt Browserhausen");
    await seite.dispatchEvent("#gaeb-kunde", "input");
    const hinweis = await seite.textContent("#gaeb-import [data-gaeb-projekthinweis]");
    pruefe(hinweis.includes("1 Projekt"), "Projekthinweis: " + hinweis);
    const fremdAus = await seite.$eval("#gaeb-projekt", (s) => [...s.options].find((o) => o.text.includes("Fremdes")).disabled);
    pruefe(fremdAus, "Projekt eines anderen Kunden wählbar");
    const projekt = abfrage("SELECT id FROM erp_projects WHERE project_number = 'P-GAEB-1';");
    await seite.selectOption("#gaeb-projekt", projekt);
    const datei = path.join(arbeit, "LV Kita (final).X83");
    fs.writeFileSync(datei, lvDatei());
    await seite.setInputFiles("#gaeb-datei", datei);
    await bild("02-upload");
    await Promise.all([seite.waitForURL(/\/betriebe\/gaeb\/\d+$/), seite.click("#gaeb-einlesen")]);
    lvUrl = seite.url();
    pruefe(await seite.isVisible("text=eingelesen: 2 Positionen."), "Erfolgsmeldung fehlt");
    pruefe(abfrage(`SELECT file_path FROM gaeb_lvs WHERE id = ${lvId()};`).match(/\/[0-9]{8}_[0-9]{6}_LV_Kita_final_\.X83$/), "Originalname");

    // prices: the total follows the typed price, then saved
    const ep = seite.locator("#gaeb-positionen tr.gaeb-position >> nth=0 >> input.gaeb-ep");
    await ep.fill("12,5");
    const gp = await seite.textContent("#gaeb-positionen tr.gaeb-position >> nth=0 >> .gaeb-gp");
    pruefe(gp.replace(/\s/g, " ").includes("125,00 €"), "Gesamtpreis im Browser: " + gp);
    // the product field offers the catalogue as suggestions
    const vorschlag = await seite.$eval("#gaeb-artikel", (l) => [...l.options].map((o) => o.value).join("|"));
    pruefe(vorschlag.includes("GAEB-KK-1 – Kabelkanal"), "Artikelvorschlag: " + vorschlag);
    await seite.fill("#gaeb-positionen tr.gaeb-position >> nth=0 >> input[name^=artikel_]", "GAEB-KK-1 – Kabelkanal");
    await bild("03-preise");
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-preise-speichern")]);
    pruefe(abfrage(`SELECT unit_price FROM gaeb_lv_items WHERE oz = '01.0010' AND lv_id = ${lvId()};`) === "12.5", "Preis nicht gespeichert");
    pruefe(abfrage(`SELECT v.sku FROM gaeb_lv_items i JOIN product_variants v ON v.id = i.variant_id WHERE i.oz = '01.0010' AND i.lv_id = ${lvId()};`) === "GAEB-KK-1",
      "Artikel nicht zugeordnet");
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-vorschlagen")]);
    pruefe(await seite.isVisible("text=Keine Vorschläge gefunden"), "Vorschlag ohne Meldung");

    // "nicht anbieten": the row switch, then the selection back
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-positionen tr.gaeb-position >> nth=1 >> .gaeb-umschalten")]);
    pruefe(await seite.isVisible("#gaeb-positionen .badge >> text=nicht angeboten"), "Badge fehlt");
    await seite.check("#gaeb-positionen tr.gaeb-position >> nth=1 >> input[name=position_ids]");
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-auswahl-an")]);
    pruefe(await seite.isVisible("text=1 Position(en) werden wieder angeboten."), "wieder anbieten ohne Meldung");
    await seite.check("#gaeb-positionen tr.gaeb-position >> nth=1 >> input[name=position_ids]");
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-auswahl-aus")]);
    pruefe(abfrage(`SELECT not_offered FROM gaeb_lv_items WHERE oz = '01.0020' AND lv_id = ${lvId()};`) === "1", "Auswahl nicht abgeschaltet");

    // assignment
    await seite.click("#gaeb-zuordnen-klapp summary");
    await seite.fill("#gz-name", "Kita Rohbau");
    await seite.fill("#gz-notes", "Abgabe bis Freitag");
    await Promise.all([seite.waitForURL(lvUrl), seite.click("#gaeb-zuordnen-speichern")]);
    pruefe(abfrage(`SELECT name || '/' || notes FROM gaeb_lvs WHERE id = ${lvId()};`) === "Kita Rohbau/Abgabe bis Freitag", "Zuordnung");

    // every export of the menu and the original: downloads xmllint reads
    for (const [text, phase] of [["X84 Angebotsabgabe", "84"], ["X81 Leistungsbeschreibung", "81"],
      ["X83 Angebotsaufforderung", "83"], ["X86 Auftragserteilung", "86"], ["Eingelesene Datei", "orig"]]) {
      await seite.click("#gaeb-export-menue");
      const [dl] = await Promise.all([seite.waitForEvent("download"), seite.click(`#gaeb-export-liste >> text=${text}`)]);
      const ziel = path.join(arbeit, "gaeb-" + phase + ".xml");
      await dl.saveAs(ziel);
      const inhalt = fs.readFileSync(ziel, "utf8");
      xmlGut(inhalt, "gaeb-check-" + phase + ".xml");
      if (phase !== "orig") pruefe(inhalt.includes(`DA${phase}/3.3`), "Phase im Export " + phase);
      pruefe(dl.suggestedFilename().endsWith(phase === "orig" ? ".X83" : ".X" + phase), "Dateiname " + dl.suggestedFilename());
    }
    const [dl84] = await Promise.all([seite.waitForEvent("download"), seite.click("#gaeb-export-84")]);
    pruefe(dl84.suggestedFilename().endsWith(".X84"), "Hauptknopf");

    // the offer from the priced position
    await seite.goto(lvUrl);
    await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+$/), seite.click("#gaeb-angebot")]);
    pruefe(abfrage(`SELECT COUNT(*) FROM documents WHERE document_type = 'offer' AND gaeb_lv_id = ${lvId()};`) === "1", "Angebot");
    await bild("04-angebot");

    // the list, then the deletion
    await seite.goto(basis + "/betriebe/gaeb");
    pruefe(await seite.isVisible("#gaeb-liste >> text=Kita Rohbau"), "LV fehlt in der Liste");
    pruefe(!(await seite.isVisible("#gaeb-import")), "Formular nicht zugeklappt");
    await seite.click("#gaeb-upload-oeffnen");
    await seite.waitForSelector("#gaeb-import", { state: "visible" });
    await bild("05-liste");
    await seite.goto(lvUrl);
    const geloescht = lvId();
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForURL(basis + "/betriebe/gaeb"), seite.click("#gaeb-loeschen")]);
    pruefe(abfrage(`SELECT COUNT(*) FROM gaeb_lvs WHERE id = ${geloescht};`) === "0", "LV nicht gelöscht");
  });
};
