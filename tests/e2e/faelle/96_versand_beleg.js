// The shipping card of an invoice and of a delivery note in the browser,
// against the carrier fake on loopback: the product choice the script fills
// for the connection, the proposed weight and the warning above the
// product's maximum, the address editor, the customer's address on request,
// the label, the exclusion switch that saves on change, the address
// buttons that store, check and discard a correction; and the label
// button of the invoice list for the ticked rows.
"use strict";

const { execFileSync, spawn } = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, freierPort } = t;
  const { abfrage } = t;
  const meldung = async () => (await seite.locator(".kh-flash").allTextContents()).join(" | ").replace(/\s+/g, " ");

  const port = await freierPort();
  const protokoll = path.join(t.arbeit, "versand-fake.jsonl");
  const fake = spawn("python3", [path.join(__dirname, "../../../src/shipping/testdaten/fake_carrier.py"), String(port), protokoll],
    { stdio: "ignore" });
  try {
    for (let i = 0; i < 100; i++) {
      try {
        await fetch(`http://127.0.0.1:${port}/echo`);
        break;
      } catch (e) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    // Access data in the older stored form (AES-256-CBC under the
    // installation key), which the server seals anew at first use.
    const schluessel = /encryption_key = "([0-9a-f]{64})"/.exec(fs.readFileSync(path.join(t.arbeit, "config.toml"), "utf8"))[1];
    const iv = crypto.randomBytes(16);
    const c = crypto.createCipheriv("aes-256-cbc", Buffer.from(schluessel, "hex"), iv);
    const zugang = Buffer.concat([c.update(JSON.stringify({ api_key: "schluessel", username: "user", password: "pass" })), c.final()]);
    sql(db, `
-- The labels here, not the notification (another walk may have switched it on).
INSERT OR REPLACE INTO settings (key, value, category) VALUES ('shipping_notify_enabled', '0', 'shipping');
UPDATE betriebe SET address_line1 = 'Hafenstraße 12', postal_code = '34117', city = 'Kassel' WHERE id = 1;
INSERT INTO shipping_carriers (betrieb_id, name, carrier, api_type, is_default, is_active, base_url, credentials_enc, credentials_iv, settings_json)
  VALUES (1, 'DHL Lager', 'dhl', 'dhl_parcel_de', 1, 1, 'http://127.0.0.1:${port}/parcel/de/shipping/v2',
  '${zugang.toString("base64")}', '${iv.toString("base64")}',
  '{"billing_number":"33333333330101","default_weight_kg":2,"product":"V01PAK","product_max_weights_kg":{"V01PAK":31.5}}');
INSERT INTO customers (customer_number, type, company_name, email) VALUES ('VS-1', 'company', 'Paketkunde GmbH', 'paket@kunde.example');
INSERT INTO customer_addresses (customer_id, address_type, street, house_number, zip_code, city, country)
  SELECT id, 'billing', 'Altweg', '1', '12345', 'Altstadt', 'DE' FROM customers WHERE customer_number = 'VS-1';
INSERT INTO customer_addresses (customer_id, address_type, company, street, house_number, zip_code, city, country, is_default)
  SELECT id, 'shipping', 'Paketkunde Lager', 'Lagerweg', '7', '10115', 'Berlin', 'DE', 1 FROM customers WHERE customer_number = 'VS-1';
INSERT INTO products (sku, name, weight_kg, type) VALUES ('VS-KISTE', 'Kiste', 1.625, 'physical');
INSERT INTO documents (betrieb_id, customer_id, document_type, document_number, document_date, status, is_locked, delivery_address_override)
  SELECT 1, id, 'invoice', 'VS-RE-1', '2026-03-01', 'open', 1, 'Anna Beispiel' || char(10) || 'Lindenallee 5' || char(10) || '10115 Berlin'
  FROM customers WHERE customer_number = 'VS-1';
INSERT INTO documents (betrieb_id, customer_id, document_type, document_number, document_date, status, is_locked)
  SELECT 1, id, 'invoice', 'VS-RE-2', '2026-03-02', 'open', 1 FROM customers WHERE customer_number = 'VS-1';
INSERT INTO documents (betrieb_id, customer_id, document_type, document_number, document_date, status, is_locked)
  SELECT 1, id, 'delivery_note', 'VS-LS-1', '2026-03-03', 'draft', 0 FROM customers WHERE customer_number = 'VS-1';
INSERT INTO document_items (document_id, name, sku, quantity)
  SELECT id, 'Kiste', 'VS-KISTE', 2 FROM documents WHERE document_number = 'VS-RE-1';
`);
    const re1 = abfrage("SELECT id FROM documents WHERE document_number = 'VS-RE-1'");
    const re2 = abfrage("SELECT id FROM documents WHERE document_number = 'VS-RE-2'");
    const ls = abfrage("SELECT id FROM documents WHERE document_number = 'VS-LS-1'");
    const labels = (id) => abfrage(`SELECT COUNT(*) FROM shipping_shipments WHERE document_id = ${id} AND status = 'created'`);

    await fall("Versandkarte einer Rechnung: Produkt, Gewicht, Warnung, Anschrift, Paketschein", async () => {
      await anmelden("admin", ADMIN_PW);
      await seite.goto(basis + "/betriebe/invoices/" + re1);
      pruefe(await seite.isVisible("#versand"), "Versandkarte fehlt");
      pruefe(await seite.isVisible("text=Gesamtgewicht aus den Artikeln: 3,25 kg"), "Gesamtgewicht fehlt");
      // The script fills the product choice for the connection and the weight.
      pruefe(await seite.locator("#versand-produkt option").count() > 0, "Produktauswahl leer");
      pruefe(await seite.inputValue("#versand-produkt") === "V01PAK", "Produkt nicht vorgewählt: " + await seite.inputValue("#versand-produkt"));
      pruefe(await seite.inputValue("#versand-gewicht") === "3,25", "Gewicht: " + await seite.inputValue("#versand-gewicht"));
      pruefe(await seite.isHidden("#versand-gewichtswarnung"), "Warnung ohne Grund");
      await seite.fill("#versand-gewicht", "1.000,5");
      const warnung = await seite.textContent("#versand-gewichtswarnung");
      pruefe(await seite.isVisible("#versand-gewichtswarnung") && warnung.startsWith("Das Gewicht übersteigt das Höchstgewicht von 31,5 kg für „DHL Paket (national)“"),
        "Gewichtswarnung: " + warnung);
      await seite.fill("#versand-gewicht", "2,5");
      pruefe(await seite.isHidden("#versand-gewichtswarnung"), "Warnung bleibt");
      pruefe(await seite.isVisible("text=Anna Beispiel"), "Anschrift fehlt");
      // The editor opens and is sent with the label form.
      pruefe(await seite.isHidden("#versand-editor"), "Editor offen");
      await seite.click("[data-versand-anschrift-oeffnen]");
      pruefe(await seite.isVisible("#versand-editor"), "Editor nicht offen");
      pruefe(await seite.isHidden("#versand-anschrift"), "Anschrift bleibt sichtbar");
      pruefe(!(await seite.locator("[data-versand-edit]").isDisabled()), "edit_address gesperrt");
      await seite.fill("#va-street", "Lindenallee");
      await seite.fill("#va-house", "9");
      await seite.uncheck("#versand-kundenstamm");
      await bild("karte");
      await Promise.all([seite.waitForNavigation(), seite.click("#versand-erstellen")]);
      const m = await meldung();
      pruefe(/Paketschein 0034\d+ erstellt\./.test(m), "Meldung: " + m);
      pruefe(seite.url().endsWith("/betriebe/invoices/" + re1 + "#versand"), "Ziel: " + seite.url());
      pruefe(labels(re1) === "1", "kein Paketschein gespeichert");
      pruefe(abfrage(`SELECT recipient_house_no || '|' || weight_kg FROM shipping_shipments WHERE document_id = ${re1}`) === "9|2.5",
        "Paketschein: " + abfrage(`SELECT recipient_house_no || '|' || weight_kg FROM shipping_shipments WHERE document_id = ${re1}`));
      pruefe(await seite.locator("#versand-paketscheine [data-paketschein]").count() === 1, "Paketschein nicht in der Karte");
      pruefe(await seite.isVisible("text=Weiteren Paketschein erstellen"), "Knopf für weiteren Paketschein fehlt");
      pruefe(await seite.isVisible("text=korrigierte Versandanschrift des Belegs"), "Korrektur nicht als Quelle");
      // The customer's address on request.
      await seite.click("#versand-aus-kunde");
      await seite.waitForURL(/addr=customer/);
      await seite.waitForSelector("text=Paketkunde Lager");
      pruefe(await seite.locator("input[name=addr_from_customer][value='1']").count() === 1, "addr_from_customer fehlt");
      await bild("aus-kunde");
    });

    await fall("Versandkarte eines Lieferscheins: Entwurf, Ausschluss per Schalter", async () => {
      await seite.goto(basis + "/betriebe/delivery-notes/" + ls);
      pruefe(await seite.isVisible("#versand-verbindung"), "Lieferscheinentwurf ohne Karte");
      await Promise.all([seite.waitForNavigation(), seite.check("#versand-ausschluss")]);
      pruefe((await meldung()).includes("vom Versand ausgeschlossen"), "Meldung: " + await meldung());
      pruefe(await seite.isVisible("#versand-ausgeschlossen"), "Hinweis zum Ausschluss fehlt");
      pruefe(await seite.locator("#versand-verbindung").count() === 0, "Auswahl trotz Ausschluss");
      await Promise.all([seite.waitForNavigation(), seite.uncheck("#versand-ausschluss")]);
      pruefe((await meldung()).includes("Versand wieder vorgesehen."), "Meldung: " + await meldung());
      await Promise.all([seite.waitForNavigation(), seite.click("#versand-erstellen")]);
      pruefe(/Paketschein 0034\d+ erstellt\./.test(await meldung()), "Meldung: " + await meldung());
      pruefe(labels(ls) === "1", "kein Paketschein zum Lieferschein");
      await bild("lieferschein");
      // The label's view and download links, then its cancel button.
      const zeile = seite.locator("#versand-paketscheine li").first();
      for (const knopf of ["Paketschein ansehen", "Paketschein herunterladen"]) {
        const ziel = await zeile.locator(`a[aria-label='${knopf}']`).getAttribute("href");
        const antwort = await seite.request.get(basis + ziel);
        pruefe(antwort.status() === 200 && (await antwort.body()).subarray(0, 5).toString() === "%PDF-", knopf + ": " + antwort.status());
      }
      let frage = "";
      seite.once("dialog", (d) => { frage = d.message(); d.accept(); });
      await Promise.all([seite.waitForNavigation(), zeile.locator("button[aria-label='Paketschein stornieren']").click()]);
      pruefe(/^Paketschein 0034\d+ beim Paketdienst stornieren\?$/.test(frage), "Rückfrage: " + frage);
      pruefe(/Paketschein 0034\d+ storniert\./.test(await meldung()), "Meldung: " + await meldung());
      pruefe(new URL(seite.url()).pathname === "/betriebe/delivery-notes/" + ls, "Ziel: " + seite.url());
      pruefe(labels(ls) === "0", "Paketschein nicht storniert");
      pruefe(await seite.locator("#versand-paketscheine .badge", { hasText: "storniert" }).count() === 1, "storniert fehlt in der Karte");
    });

    await fall("Versandkarte: Anschrift speichern, prüfen, Korrektur verwerfen", async () => {
      const korrektur = () => abfrage(`SELECT COALESCE(shipping_recipient, '') FROM documents WHERE id = ${re2}`);
      await seite.goto(basis + "/betriebe/invoices/" + re2);
      pruefe(await seite.locator("#versand button[value=verwerfen]").count() === 0, "Verwerfen ohne Korrektur");
      await seite.click("[data-versand-anschrift-oeffnen]");
      await seite.fill("#va-street", "Lindenallee 9");
      await seite.fill("#va-house", "");
      await Promise.all([seite.waitForNavigation(), seite.click("#versand-editor button[value=speichern]")]);
      let m = await meldung();
      pruefe(m.includes("Versandanschrift gespeichert. Automatisch berichtigt:"), "Speichern: " + m);
      pruefe(korrektur().includes("Lindenallee"), "Korrektur nicht gespeichert");
      pruefe(await seite.isVisible("text=korrigierte Versandanschrift des Belegs"), "Korrektur nicht als Quelle");
      pruefe(seite.url().endsWith("/betriebe/invoices/" + re2 + "#versand"), "Ziel: " + seite.url());
      // The check asks the carrier for the stored correction; no label is bought.
      await Promise.all([seite.waitForNavigation(), seite.click("[data-versand-pruefen]")]);
      m = await meldung();
      pruefe(m.includes("Der Paketdienst nimmt die Anschrift an (Lindenallee 9, 10115 Berlin) – leitcodierbar."), "Prüfen: " + m);
      pruefe(labels(re2) === "0", "Prüfen hat einen Paketschein erzeugt");
      await bild("anschrift-geprueft");
      await Promise.all([seite.waitForNavigation(), seite.click("#versand button[value=verwerfen]")]);
      m = await meldung();
      pruefe(m.includes("Korrektur verworfen – es gilt wieder die übliche Lieferadresse."), "Verwerfen: " + m);
      pruefe(korrektur() === "", "Korrektur bleibt");
      pruefe(await seite.isVisible("#versand-anschrift >> text=Lagerweg 7"), "übliche Lieferadresse fehlt");
    });

    await fall("Rechnungsliste: Paketscheine für markierte Belege", async () => {
      await seite.goto(basis + "/betriebe/invoices");
      await seite.check(`#belegliste input.row-checkbox[value='${re2}']`);
      await seite.check(`#belegliste input.row-checkbox[value='${re1}']`);
      let frage = "";
      seite.once("dialog", (d) => { frage = d.message(); d.accept(); });
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-sammel-paketscheine")]);
      pruefe(frage.startsWith("Für die ausgewählten Rechnungen Paketscheine über den Standard-Paketdienst erzeugen?"), "Rückfrage: " + frage);
      const m = await meldung();
      pruefe(m.includes("1 Paketschein(e) erstellt. 1 Beleg(e) übersprungen – dort besteht bereits ein Paketschein."), "Meldung: " + m);
      pruefe(new URL(seite.url()).pathname === "/betriebe/invoices", "Ziel: " + seite.url());
      pruefe(labels(re2) === "1" && labels(re1) === "1", "Paketscheine: " + labels(re1) + "/" + labels(re2));
      await bild("liste");
    });

    await fall("Abgebrochener Paketschein: Sendungsliste, Karte, erneut erstellen", async () => {
      // A label whose program ended while it waited at the carrier.
      sql(db, `
INSERT INTO documents (betrieb_id, customer_id, document_type, document_number, document_date, status, is_locked)
  SELECT 1, id, 'invoice', 'VS-RE-3', '2026-03-04', 'open', 1 FROM customers WHERE customer_number = 'VS-1';
INSERT INTO shipping_label_claims (betrieb_id, carrier_id, document_id, reference, recipient_name1, recipient_street,
  recipient_house_no, recipient_zip, recipient_city, created_at)
  SELECT 1, (SELECT id FROM shipping_carriers WHERE name = 'DHL Lager'), id, 'VS-RE-3', 'Paketkunde Lager', 'Lagerweg',
  '7', '10115', 'Berlin', '2026-01-01 00:00:00' FROM documents WHERE document_number = 'VS-RE-3';`);
      const re3 = abfrage("SELECT id FROM documents WHERE document_number = 'VS-RE-3'");
      await seite.goto(basis + "/betriebe/shipping?tab=shipments&q=VS-RE-3");
      const zeile = seite.locator("[data-sendung]", { hasText: "abgebrochen" });
      pruefe(await zeile.count() === 1, "abgebrochener Paketschein fehlt in der Liste");
      pruefe((await zeile.locator(".versand-abbruch").textContent()).startsWith("Paketschein-Erstellung abgebrochen"),
        "Hinweis fehlt");
      pruefe(await zeile.locator("button[title='Stornieren']").count() === 0, "Storno für einen abgebrochenen Paketschein");
      await bild("abgebrochen-liste");
      await Promise.all([seite.waitForNavigation(), zeile.locator("a.versand-erneut").click()]);
      pruefe(new URL(seite.url()).pathname === "/betriebe/invoices/" + re3 && await seite.isVisible("#versand"),
        "Ziel: " + seite.url());
      const karte = seite.locator("#versand-paketscheine [data-paketschein]");
      pruefe(await karte.locator(".badge", { hasText: "abgebrochen" }).count() === 1, "abgebrochen fehlt in der Karte");
      await karte.locator("a.versand-erneut").click();
      pruefe(await seite.evaluate(() => location.hash) === "#versand-verbindung", "Verweis führt nicht zum Formular");
      await Promise.all([seite.waitForNavigation(), seite.click("#versand-erstellen")]);
      const m = await meldung();
      pruefe(/Paketschein 0034\d+ erstellt\./.test(m), "Meldung: " + m);
      pruefe(labels(re3) === "1", "kein neuer Paketschein");
      pruefe(abfrage("SELECT COUNT(*) FROM shipping_label_claims") === "0", "Vormerkung bleibt");
      await bild("abgebrochen-neu");
    });
  } finally {
    fake.kill();
  }
};
