// Shipping in the browser: the five tabs of the shipping page; a carrier
// connection of every API type created through its form, opened again
// without any secret in the page, made the default and deleted; the
// notification settings saved; the create tab filling products and formats
// from the chosen connection; the shipment list filtered, a label viewed
// and the selection sent as ZIP and merged PDF; the address tab's actions
// on documents and customer addresses.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

// A one-page PDF of 100 x 150 mm with a correct cross-reference table.
function etikett() {
  const obj = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 425.2] /Resources << >> >>"];
  let out = "%PDF-1.4\n";
  const lage = [];
  obj.forEach((o, i) => { lage.push(out.length); out += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = out.length;
  out += `xref\n0 ${obj.length + 1}\n0000000000 65535 f \n`;
  for (const l of lage) out += String(l).padStart(10, "0") + " 00000 n \n";
  out += `trailer\n<< /Size ${obj.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const absenden = async (sel) => Promise.all([seite.waitForNavigation(), seite.click(sel)]);
  const bestaetigen = (d) => d.accept();
  seite.on("dialog", bestaetigen);
  const geheim = "Geheimwert-96-";

  await fall("Versand: fünf Reiter", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/shipping");
    pruefe(await seite.isVisible("#versand-tab-shipments"), "Standardreiter nicht Sendungen");
    for (const [text, tab] of [["Label erzeugen", "create"], ["Anschriften", "anschriften"], ["Paketdienste", "carriers"],
                               ["Einstellungen", "settings"], ["Sendungen", "shipments"]]) {
      await Promise.all([seite.waitForNavigation(), seite.click(`#versand-tabs >> text=${text}`)]);
      pruefe(await seite.isVisible(`#versand-tab-${tab}`), "Reiter " + tab);
    }
    await bild("01-sendungen");
  });

  await fall("Versand: Schnittstelle je API-Typ", async () => {
    await seite.goto(basis + "/betriebe/shipping?tab=carriers");
    const typen = await seite.$$eval("[data-api]", (l) => l.map((a) => a.getAttribute("data-api")));
    pruefe(typen.length === 7, "Typen im Menü: " + typen.length);
    for (const typ of typen) {
      await seite.goto(basis + "/betriebe/shipping?tab=carriers");
      await seite.click("#versand-neu");
      await Promise.all([seite.waitForNavigation(), seite.click(`[data-api="${typ}"]`)]);
      await seite.fill("#v-name", "Walk " + typ);
      if (await seite.isVisible("#verbindung-eigener-zugang")) await seite.click("#verbindung-eigener-zugang summary");
      for (const feld of await seite.$$("#verbindung-formular input[name^=cred_]")) {
        const typAttr = await feld.getAttribute("type");
        await feld.fill(typAttr === "password" ? geheim + typ : "wert-" + typ);
      }
      for (const feld of await seite.$$("#verbindung-formular input[name^=set_]")) await feld.fill("1234567890");
      if (typ === "dhl_gkv") await seite.fill("#set-participation", "01");
      if (await seite.isVisible("#verbindung-profile")) {
        await seite.fill("#verbindung-profile tbody tr:nth-child(1) input[name=profile_label]", "Groß Paket");
        await seite.selectOption("#verbindung-profile tbody tr:nth-child(1) select[name=profile_product]", { index: 1 });
      }
      await seite.fill("#v-gewicht", "2,5");
      await absenden("#verbindung-speichern");
      pruefe(await seite.isVisible("#versand-erfolg >> text=Paketdienst-Schnittstelle gespeichert."),
             typ + ": nicht gespeichert: " + (await seite.textContent("body")).slice(0, 400));
      const id = abfrage(`SELECT id FROM shipping_carriers WHERE name = 'Walk ${typ}';`);
      await Promise.all([seite.waitForNavigation(), seite.click(`[data-verbindung="${id}"] >> text=Einstellungen`)]);
      const quelle = await seite.content();
      pruefe(!quelle.includes(geheim), typ + ": Geheimnis in der Seite");
      pruefe(await seite.inputValue("#v-gewicht") === "2,500", typ + ": Gewicht " + await seite.inputValue("#v-gewicht"));
      if (typ === "dhl_parcel_de") await bild("02-formular-dhl");
    }
    pruefe(abfrage("SELECT COUNT(*) FROM shipping_carriers WHERE name LIKE 'Walk %';") === "7", "nicht sieben");
  });

  await fall("Versand: Standard, Test, Löschen", async () => {
    await seite.goto(basis + "/betriebe/shipping?tab=carriers");
    const id = abfrage("SELECT id FROM shipping_carriers WHERE name = 'Walk gls_farm';");
    await absenden(`[data-verbindung="${id}"] >> text=Als Standard`);
    pruefe(await seite.isVisible("text=„Walk gls_farm“ ist jetzt der Standard-Paketdienst."), "Standard");
    await absenden(`[data-verbindung="${id}"] >> text=Verbindung testen`);
    pruefe(await seite.isVisible("#versand-fehler"), "Test ohne Meldung");
    const weg = abfrage("SELECT id FROM shipping_carriers WHERE name = 'Walk hermes_hsi';");
    await absenden(`[data-verbindung="${weg}"] >> text=Löschen`);
    pruefe(await seite.isVisible("text=Paketdienst-Schnittstelle gelöscht."), "nicht gelöscht");
    await bild("03-paketdienste");
    const zurueck = abfrage("SELECT id FROM shipping_carriers WHERE name = 'Walk dhl_parcel_de';");
    await seite.goto(basis + `/betriebe/shipping/carriers/${zurueck}/edit`);
    await absenden("#verbindung-test button");
    pruefe(await seite.isVisible("#verbindung-testergebnis"), "Testergebnis im Formular fehlt");
    await seite.fill("#anschrift-test-formular input[name=street]", "Lindenweg");
    await seite.fill("#anschrift-test-formular input[name=zip]", "10115");
    await seite.fill("#anschrift-test-formular input[name=city]", "Berlin");
    await absenden("#anschrift-test-los");
    pruefe(await seite.isVisible("#anschrift-test-ergebnis"), "Ergebnis der Anschriftprüfung fehlt");
    pruefe(await seite.inputValue("#anschrift-test-formular input[name=city]") === "Berlin", "Prüfformular nicht gefüllt");
  });

  await fall("Versand: Einstellungen und Label-Formular", async () => {
    await seite.goto(basis + "/betriebe/shipping?tab=settings");
    await seite.check("#vn-an");
    await seite.fill("#vn-betreff", "Ihr Paket {{sendungsnummer}}");
    await absenden("#vn-speichern");
    pruefe(await seite.isVisible("text=Versandeinstellungen gespeichert."), "Einstellungen nicht gespeichert");
    pruefe(await seite.inputValue("#vn-betreff") === "Ihr Paket {{sendungsnummer}}", "Betreff");
    await seite.click("#versand-vorschau summary");
    pruefe(await seite.isVisible("#versand-vorschau pre"), "Vorschau");
    await bild("04-einstellungen");

    await seite.goto(basis + "/betriebe/shipping?tab=create");
    const dhl = abfrage("SELECT id FROM shipping_carriers WHERE name = 'Walk dhl_parcel_de';");
    await seite.selectOption("#ve-verbindung", dhl);
    pruefe(await seite.locator("#ve-produkt option").count() === 5, "Produkte der DHL-Schnittstelle");
    pruefe(await seite.inputValue("#ve-gewicht") === "2,5", "Gewicht nicht vorgeschlagen: " + await seite.inputValue("#ve-gewicht"));
    await seite.check("#ve-eigener");
    pruefe(await seite.isVisible("#ve-absenderfelder"), "Absenderfelder");
    await seite.fill("#ve-name1", "Erika");
    await absenden("#ve-erzeugen");
    pruefe(await seite.isVisible("#versand-fehler"), "fehlende Anschrift nicht gemeldet");
    pruefe(await seite.inputValue("#ve-name1") === "Erika", "Formular nicht wieder gefüllt");
    await bild("05-erzeugen");
  });

  await fall("Versand: Sendungsliste, Etiketten", async () => {
    const c = abfrage("SELECT id FROM shipping_carriers WHERE name = 'Walk dhl_parcel_de';");
    const ordner = path.join(arbeit, "uploads", "paketscheine", "walk");
    fs.mkdirSync(ordner, { recursive: true });
    fs.writeFileSync(path.join(ordner, "1.pdf"), etikett());
    sql(db, `INSERT INTO shipping_shipments (betrieb_id, carrier_id, status, tracking_number, label_path, label_format,
      recipient_name1, recipient_street, recipient_zip, recipient_city)
      SELECT betrieb_id, id, 'created', 'WALK1', 'uploads/paketscheine/walk/1.pdf', 'pdf', 'Erika', 'Weg', '1', 'Ort'
      FROM shipping_carriers WHERE id = ${c};`);
    await seite.goto(basis + "/betriebe/shipping");
    pruefe(await seite.locator("[data-sendung]").count() >= 1, "Sendung fehlt");
    await seite.fill("#versand-filter input[name=q]", "WALK1");
    await absenden("#versand-filter button");
    pruefe(await seite.locator("[data-sendung]").count() === 1, "Suche");
    await seite.check("[data-sendung] input[name=ids]");
    const [zip] = await Promise.all([seite.waitForEvent("download"), seite.click("#versand-zip")]);
    pruefe(/^Paketscheine_\d{4}-\d\d-\d\d_\d{4}\.zip$/.test(zip.suggestedFilename()), "ZIP-Name " + zip.suggestedFilename());
    await bild("06-liste");
    await seite.goto(basis + "/betriebe/shipping?tab=shipments&q=WALK1");
    pruefe(await seite.isVisible("[data-sendung] >> text=gedruckt"), "nicht als gedruckt markiert");
    await seite.check("[data-sendung] input[name=ids]");
    const [sammel] = await Promise.all([seite.waitForEvent("download"), seite.click("#versand-pdf")]);
    const ziel = path.join(arbeit, "sammel-walk.pdf");
    await sammel.saveAs(ziel);
    pruefe(execFileSync("qpdf", ["--check", ziel]).toString().includes("No syntax or stream encoding errors"), "Sammel-PDF");
    // A ZPL label ticked with it is named on the merged PDF's first page.
    fs.writeFileSync(path.join(ordner, "2.zpl"), "^XA^XZ");
    sql(db, `INSERT INTO shipping_shipments (betrieb_id, carrier_id, status, tracking_number, label_path, label_format,
      recipient_name1, recipient_street, recipient_zip, recipient_city)
      SELECT betrieb_id, id, 'created', 'WALK2', 'uploads/paketscheine/walk/2.zpl', 'ZPL', 'Otto', 'Weg', '2', 'Ort'
      FROM shipping_carriers WHERE id = ${c};`);
    await seite.goto(basis + "/betriebe/shipping?tab=shipments&q=WALK");
    for (const box of await seite.locator("[data-sendung] input[name=ids]").all()) await box.check();
    const [mitZpl] = await Promise.all([seite.waitForEvent("download"), seite.click("#versand-pdf")]);
    const ziel2 = path.join(arbeit, "sammel-walk-2.pdf");
    await mitZpl.saveAs(ziel2);
    const erste = execFileSync("pdftotext", ["-f", "1", "-l", "1", ziel2, "-"]).toString();
    pruefe(erste.includes("Nicht im Sammel-PDF enthalten") && erste.includes("WALK2 – Otto, 2 Ort: ZPL statt PDF"),
      "übersprungenes Etikett nicht genannt: " + erste);
    pruefe(execFileSync("pdfinfo", [ziel2]).toString().includes("Pages:           2"), "Seiten des Sammel-PDF");
    const ansicht = await seite.request.get(basis + (await seite.getAttribute("[data-sendung] a[title='Etikett ansehen']", "href")));
    pruefe(ansicht.headers()["content-disposition"].startsWith("inline;"), "Ansicht nicht inline");
  });

  await fall("Versand: Anschriften der Belege und Kunden", async () => {
    // Check times in the future keep these addresses among the 200 listed
    // whatever the walks before have left with a check note.
    sql(db, `
INSERT INTO customers (customer_number, type, company_name) VALUES ('VA-96', 'company', 'Anschrift Walk GmbH');
INSERT INTO customer_addresses (customer_id, address_type, street, house_number, zip_code, city, country, is_default)
  SELECT id, 'shipping', 'Walkweg 3', '', '1067', 'Dresden', 'DE', 1 FROM customers WHERE customer_number = 'VA-96';
INSERT INTO customer_addresses (customer_id, address_type, street, house_number, zip_code, city, country, check_status, check_note, checked_at)
  SELECT id, 'billing', 'Eschenweg 8', '', '10115', 'Berlin', 'DE', 'pruefen', 'Hausnummer fehlt', '2099-03-03 10:00:00' FROM customers WHERE customer_number = 'VA-96';
INSERT INTO customer_addresses (customer_id, address_type, street, house_number, zip_code, city, country, check_status, check_note, checked_at)
  SELECT id, 'billing', 'Ulmenweg 2', '', '10115', 'Berlin', 'DE', 'pruefen', 'Hausnummer fehlt', '2099-03-02 10:00:00' FROM customers WHERE customer_number = 'VA-96';
INSERT INTO customer_addresses (customer_id, address_type, street, house_number, zip_code, city, country, check_status, check_note, checked_at)
  SELECT id, 'billing', 'Birkenweg', '4', '10115', 'Berlin', 'DE', 'nicht_leitcodierbar', 'Straße unbekannt', '2099-03-01 10:00:00' FROM customers WHERE customer_number = 'VA-96';
INSERT INTO documents (betrieb_id, customer_id, document_type, document_number, document_date, status, is_locked, shipping_address_issue)
  SELECT 1, id, 'invoice', 'VA-RE-' || n, '2026-03-01', 'open', 1, 'Hausnummer fehlt'
  FROM customers, (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) WHERE customer_number = 'VA-96';
`);
    const korrektur = (nr) => abfrage(`SELECT COALESCE(shipping_recipient, '') FROM documents WHERE document_number = '${nr}';`);
    const erfolg = async () => (await seite.textContent("#versand-erfolg")) || "";
    await seite.goto(basis + "/betriebe/shipping?tab=anschriften");
    pruefe(await seite.isVisible("#versand-anschriften-zahl"), "Zähler im Reiter fehlt");
    const beleg = (nr) => `#versand-anschrift-belege tr:has-text("${nr}")`;
    await absenden(beleg("VA-RE-1") + " button[value=beleg_vorschlag]");
    pruefe((await erfolg()).startsWith("VA-RE-1: Vorschlag als Versandanschrift übernommen."), "Vorschlag: " + await erfolg());
    pruefe(korrektur("VA-RE-1").includes("01067"), "Korrektur nicht gespeichert");
    await absenden("#versand-vorschlaege");
    pruefe(/^\d+ Vorschlag\/Vorschläge übernommen\.$/.test(await erfolg()), "Vorschläge: " + await erfolg());
    pruefe(korrektur("VA-RE-2") !== "" && korrektur("VA-RE-3") !== "", "Vorschläge nicht gespeichert");
    await absenden(beleg("VA-RE-2") + " button[value=beleg_vermerk_loeschen]");
    pruefe(await erfolg() === "VA-RE-2: aus der Liste entfernt.", "Entfernen: " + await erfolg());
    pruefe(await seite.locator(beleg("VA-RE-2")).count() === 0, "VA-RE-2 noch gelistet");
    // The ticked document goes to the batch labels and the page comes back to the tab.
    await seite.check(beleg("VA-RE-1") + " input[name=document_ids]");
    await absenden("#versand-anschrift-erneut");
    pruefe(new URL(seite.url()).pathname === "/betriebe/shipping" && new URL(seite.url()).searchParams.get("tab") === "anschriften",
      "Ziel des Stapels: " + seite.url());
    await absenden(beleg("VA-RE-3") + " a:has-text('Im Beleg bearbeiten')");
    pruefe(seite.url().includes("?addr_edit=1"), "Beleglink: " + seite.url());
    pruefe(await seite.isVisible("#versand-editor"), "Editor im Beleg nicht offen");

    await seite.goto(basis + "/betriebe/shipping?tab=anschriften");
    const kunde = (strasse) => `#versand-kunden-anschriften tr:has-text("${strasse}")`;
    pruefe(await seite.isVisible("#versand-kunden-zahl"), "Zahl der Kundenanschriften fehlt");
    await absenden(kunde("Eschenweg") + " button[value=kunde_vorschlag]");
    pruefe(await erfolg() === "Vorschlag übernommen – die Anschrift ist jetzt in Ordnung.", "Kundenvorschlag: " + await erfolg());
    pruefe(abfrage("SELECT house_number || '|' || COALESCE(check_status, '') FROM customer_addresses WHERE street = 'Eschenweg';") === "8|",
      "Eschenweg nicht berichtigt");
    await absenden("#versand-kunden-vorschlaege");
    pruefe(/^\d+ Vorschlag\/Vorschläge übernommen\./.test(await erfolg()), "Kundenvorschläge: " + await erfolg());
    pruefe(abfrage("SELECT house_number FROM customer_addresses WHERE street = 'Ulmenweg';") === "2", "Ulmenweg nicht berichtigt");
    await absenden(kunde("Birkenweg") + " button[value=kunde_bestaetigen]");
    pruefe(await erfolg() === "Anschrift als richtig bestätigt.", "Bestätigen: " + await erfolg());
    pruefe(await seite.locator(kunde("Birkenweg")).count() === 0, "bestätigte Anschrift noch gelistet");
    let frage = "";
    seite.once("dialog", (d) => { frage = d.message(); });
    await absenden("#versand-bestand");
    pruefe(frage.startsWith("Alle Kundenanschriften prüfen?"), "Rückfrage: " + frage);
    pruefe(/^\d+ Anschrift\(en\) geprüft: \d+ automatisch bereinigt, \d+ neu zur Prüfung vorgelegt, \d+ erledigt\.$/.test(await erfolg()),
      "Bestand: " + await erfolg());
    pruefe(abfrage("SELECT house_number || zip_code FROM customer_addresses WHERE street = 'Walkweg';") === "301067", "Bestand nicht bereinigt");
    await bild("07-anschriften");
    sql(db, `UPDATE customer_addresses SET check_status = 'pruefen', check_note = 'PLZ fehlt', checked_at = '2099-04-01 10:00:00', zip_code = NULL WHERE street = 'Walkweg';`);
    await seite.goto(basis + "/betriebe/shipping?tab=anschriften");
    const id = abfrage("SELECT id FROM customers WHERE customer_number = 'VA-96';");
    await absenden(kunde("Walkweg") + " a:has-text('Kunde bearbeiten')");
    pruefe(seite.url().endsWith(`/betriebe/customers/${id}/edit?tab=master`), "Kundenlink: " + seite.url());
  });
  seite.off("dialog", bestaetigen);
};
