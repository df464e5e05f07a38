// The shop connection pages against the Gambio fake: the form switches the
// access data fields with the platform, a connection of every platform is
// saved with secrets that no page source shows again, the connection test,
// the order statuses read from the shop, the order pull panel, a
// cancellation in the shop with the open note it leaves and its list,
// deleting, the overview's shop tab, and every link of the pages answers.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, db, sql, arbeit, freierPort } = t;
  const { abfrage } = t;

  const werk = path.join(arbeit, "shopfake");
  fs.mkdirSync(werk, { recursive: true });
  const port = await freierPort();
  fs.writeFileSync(path.join(werk, "szenario.json"), JSON.stringify({
    token: "gx-token-geheim-1",
    products: [{ external_id: "81", sku: "WALK-1", name: "Walk-Tasse", price_net: 10 }, { external_id: "82", sku: "WALK-2", name: "Walk-Teller", price_net: 12 }],
    statuses: [{ value: "1", label: "Offen", count: 2 }, { value: "3", label: "Versendet" }],
    orders: ["7001", "7002"].map((nr) => ({
      external_id: nr, external_number: nr, order_date: "2026-07-01 10:00:00", status: "1", currency: "EUR", total_gross: 11.9,
      customer: { external_id: "w" + nr, first_name: "Wanda", last_name: "Walk" + nr, email: "w" + nr + "@walk.example",
        addresses: { billing: { street: "Weg", house_number: "1", zip_code: "80331", city: "München", country: "DE" } } },
      items: [{ external_id: "1", name: "Tasse", qty: 1, unit_price_gross: 11.9, tax_rate: 19, line_gross: 11.9 }],
    })),
  }));
  const quelle = path.join(__dirname, "..", "..", "fakes", "shops", "fake_gambio.py");
  const fake = spawn("/usr/bin/python3", [quelle, String(port), path.join(werk, "anfragen.jsonl"), path.join(werk, "szenario.json")],
    { stdio: ["ignore", "ignore", fs.openSync(path.join(werk, "log"), "w")] });
  const fakeURL = "http://127.0.0.1:" + port + "/bridge";
  for (let i = 0; i < 100; i++) {
    try { await fetch(fakeURL + "/api.php?action=health"); break; } catch (e) { await new Promise((r) => setTimeout(r, 50)); }
  }

  // Every secret typed below; none may ever come back in a page.
  const geheim = [];
  const neu = (wert) => { geheim.push(wert); return wert; };
  const ohneGeheimnis = async (adresse) => {
    const antwort = await seite.request.get(basis + adresse, { maxRedirects: 0 });
    const text = await antwort.text();
    pruefe(antwort.status() === 200 && text.includes("Shop-Verbindung"), adresse + " antwortet " + antwort.status());
    const gefunden = geheim.filter((g) => text.includes(g));
    pruefe(gefunden.length === 0, adresse + " zeigt " + gefunden.join(", "));
  };
  // The form field groups shown for a platform, by their field names.
  const sichtbareFelder = () => seite.$$eval(".shop-zugang", (bl) => bl.filter((b) => !b.hidden && !b.disabled)
    .flatMap((b) => Array.from(b.querySelectorAll("input")).map((i) => i.name)));

  try {
    await fall("Shop-Verbindungen: Formular je Plattform, keine Geheimnisse in den Seiten", async () => {
      await anmelden("admin", ADMIN_PW);
      await seite.goto(basis + "/betriebe/shop");
      pruefe(await seite.isVisible("text=Noch keine Shop-Verbindung für diesen Betrieb eingerichtet."), "leere Liste ohne Hinweis");
      await Promise.all([seite.waitForURL(basis + "/betriebe/shop/new"), seite.click("#shop-erste")]);
      pruefe(await seite.isVisible("h1:has-text('Neue Shop-Verbindung')"), "Titel fehlt");
      const erwartet = {
        gambio: ["api_token"],
        woocommerce: ["consumer_key", "consumer_secret"],
        shopware: ["shopware_client_id", "shopware_client_secret"],
        magento: ["magento_token", "shop_username", "shop_password"],
        amazon: ["market_client_id", "market_client_secret", "market_refresh_token", "market_marketplace_id"],
        ebay: ["market_client_id", "market_client_secret", "market_refresh_token", "market_marketplace_id"],
        shopify: ["shop_username", "shop_password"],
        other: ["shop_username", "shop_password"],
      };
      for (const [plattform, felder] of Object.entries(erwartet)) {
        await seite.selectOption("#sf-plattform", plattform);
        const da = await sichtbareFelder();
        pruefe(JSON.stringify(da) === JSON.stringify(felder), plattform + ": " + da.join(","));
      }
      await bild("01-formular-andere");

      // One connection per platform, each with its own secrets.
      const werte = {
        gambio: { api_token: "gx-token-geheim-1" },
        woocommerce: { consumer_key: "ck_walk", consumer_secret: neu("cs-walk-geheim") },
        shopware: { shopware_client_id: "sw-id", shopware_client_secret: neu("sw-walk-geheim") },
        magento: { magento_token: neu("mg-token-geheim"), shop_username: "admin", shop_password: neu("mg-pw-geheim") },
        amazon: { market_client_id: "amzn-id", market_client_secret: neu("amzn-secret-geheim"), market_refresh_token: neu("amzn-rt-geheim"), market_marketplace_id: "A1PA6795UKMFR9" },
        ebay: { market_client_id: "ebay-app", market_client_secret: neu("ebay-cert-geheim"), market_refresh_token: neu("ebay-rt-geheim") },
        shopify: { shop_username: "sfy", shop_password: neu("sfy-pw-geheim") },
        other: { shop_username: "oth", shop_password: neu("oth-pw-geheim") },
      };
      geheim.push("gx-token-geheim-1");
      for (const [plattform, felder] of Object.entries(werte)) {
        await seite.goto(basis + "/betriebe/shop/new");
        await seite.fill("#sf-name", "Walk " + plattform);
        await seite.selectOption("#sf-plattform", plattform);
        await seite.fill("#sf-url", plattform === "gambio" ? fakeURL + "/" : "https://" + plattform + ".walk.example");
        for (const [name, wert] of Object.entries(felder)) await seite.fill(".shop-zugang:not([hidden]) input[name=" + name + "]", wert);
        if (plattform === "gambio") {
          await seite.selectOption("#sf-modus", "auto");
          await seite.fill("#sf-intervall", "3");
          await seite.selectOption("#sf-intervall-einheit", "h");
          await seite.uncheck("#sf-products");
        }
        await Promise.all([seite.waitForURL(basis + "/betriebe/shop"), seite.click("#shop-speichern")]);
      }
      pruefe(abfrage("SELECT count(*) FROM shop_connections WHERE credentials_enc IS NOT NULL;") === "8", "nicht alle Zugänge gespeichert");
      pruefe(abfrage("SELECT base_url || '|' || sync_interval_minutes || '|' || sync_products FROM shop_connections WHERE platform = 'gambio';") ===
        fakeURL + "|180|0", "Gambio-Einstellungen: " + abfrage("SELECT base_url, sync_interval_minutes FROM shop_connections WHERE platform = 'gambio';"));
      pruefe(await seite.isVisible(".shop-verbindung .shop-modus:has-text('Auto, alle 3 Stunden')"), "Takt fehlt");
      pruefe(await seite.locator(".shop-plattform", { hasText: "eBay (Rechnungen)" }).count() === 1, "eBay-Abzeichen fehlt");
      await bild("02-liste");
      await ohneGeheimnis("/betriebe/shop");
      await ohneGeheimnis("/betriebe?tab=shopsync");
      const ids = abfrage("SELECT id FROM shop_connections ORDER BY id;").split("\n");
      for (const id of ids) await ohneGeheimnis("/betriebe/shop/" + id + "/edit");

      // The edit form shows identifiers, never secrets; the hint stands by the secret fields.
      const woo = abfrage("SELECT id FROM shop_connections WHERE platform = 'woocommerce';");
      await seite.goto(basis + "/betriebe/shop/" + woo + "/edit");
      pruefe(await seite.inputValue("#sf-wc-key") === "ck_walk" && await seite.inputValue("#sf-wc-secret") === "", "Woo-Felder");
      pruefe(await seite.isVisible("label[for=sf-wc-secret]:has-text('(unverändert lassen wenn leer)')"), "Hinweis fehlt");
      // Switched to Shopware without typing its secret: the old secret is dropped, the list says so.
      await seite.selectOption("#sf-plattform", "shopware");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click("#shop-speichern")]);
      pruefe(await seite.isVisible("#shop-warnung:has-text('die bisherigen Zugangsdaten wurden verworfen')"), "Warnung fehlt");
      pruefe(abfrage(`SELECT platform || '|' || COALESCE(credentials_enc, 'leer') FROM shop_connections WHERE id = ${woo};`) === "shopware|leer",
        "Zugang nach dem Plattformwechsel nicht verworfen");
    });

    await fall("Shop-Verbindungen: Test, Status aus dem Shop, Bestellabruf, Löschen", async () => {
      const gx = abfrage("SELECT id FROM shop_connections WHERE platform = 'gambio';");
      const karte = "#shop-verbindung-" + gx;
      await seite.goto(basis + "/betriebe/shop");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click(karte + " .shop-testen")]);
      pruefe(await seite.isVisible("#shop-erfolg"), "Test ohne Erfolgsmeldung");

      await seite.click(karte + " .shop-name");
      await seite.waitForURL(basis + "/betriebe/shop/" + gx + "/edit");
      await Promise.all([seite.waitForURL(/refresh-statuses$/), seite.click("#shop-status-laden")]);
      pruefe(await seite.isVisible("text=2 Bestellstatus aus dem Shop gelesen."), "Status nicht gelesen");
      await seite.check("#sf-st-3");
      await seite.selectOption("#sf-status_on_shipped", "3");
      await bild("03-status");
      await ohneGeheimnis("/betriebe/shop/" + gx + "/refresh-statuses");
      await Promise.all([seite.waitForURL(basis + "/betriebe/shop"), seite.click("#shop-speichern")]);
      pruefe(abfrage(`SELECT order_status_filter || '|' || status_on_shipped FROM shop_connections WHERE id = ${gx};`) === "3|3", "Statusfilter");
      pruefe(abfrage(`SELECT credentials_enc IS NOT NULL FROM shop_connections WHERE id = ${gx};`) === "1", "Token verloren");

      // Articles from the shop, then this program's stock back to it.
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click(karte + " .shop-artikel-holen")]);
      pruefe(await seite.isVisible("#shop-erfolg:has-text('2 Artikel / 2 Varianten / 0 Kategorien importiert.')"),
        "Artikelabruf: " + await seite.textContent("#kh-inhalt"));
      pruefe(abfrage(`SELECT count(*) FROM shop_product_mapping WHERE shop_connection_id = ${gx};`) === "2", "keine Zuordnungen");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click(karte + " .shop-bestand-senden")]);
      pruefe(await seite.isVisible("#shop-erfolg:has-text('2/2 Bestände aktualisiert.')"), "Bestand: " + await seite.textContent("#kh-inhalt"));
      pruefe(fs.readFileSync(path.join(werk, "anfragen.jsonl"), "utf8").split("\n").filter((z) => z.includes("stock_update")).length === 2,
        "zwei Bestandsmeldungen am Shop erwartet");

      // The pull panel: statuses typed for this pull only.
      await seite.click(karte + " .shop-bestellungen-oeffnen");
      await seite.waitForSelector("#shop-abruf-" + gx + ".show");
      pruefe(await seite.inputValue("#abruf-status-" + gx) === "3", "gespeicherter Filter nicht vorbelegt");
      await seite.fill("#abruf-status-" + gx, "1");
      await seite.fill("#abruf-nr-" + gx, "7001");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click("#shop-abruf-" + gx + " .shop-bestellungen-abrufen")]);
      pruefe(await seite.isVisible("#shop-erfolg:has-text('2 Bestellung(en) abgerufen (Filter: ab Bestellnummer 7001; Status: 1): 2 neu importiert')"),
        "Abrufmeldung: " + await seite.textContent("body"));
      pruefe(await seite.isVisible(karte + " .shop-status:has-text('OK')"), "Status OK fehlt");
      pruefe(abfrage("SELECT count(*) FROM shop_orders WHERE document_id IS NOT NULL;") === "2", "Bestellungen nicht übernommen");
      await bild("04-abruf");

      // With imported orders the connection stays; another one is deleted after the question.
      await seite.goto(basis + "/betriebe/shop/" + gx + "/edit");
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click("#shop-loeschen")]);
      pruefe(await seite.isVisible("#shop-warnung:has-text('Verbindung hat importierte Bestellungen und kann nicht gelöscht werden')"), "keine Warnung");
      const andere = abfrage("SELECT id FROM shop_connections WHERE platform = 'other';");
      await seite.goto(basis + "/betriebe/shop/" + andere + "/edit");
      seite.once("dialog", (d) => d.dismiss());
      await seite.click("#shop-loeschen");
      pruefe(abfrage(`SELECT count(*) FROM shop_connections WHERE id = ${andere};`) === "1", "trotz Abbruch gelöscht");
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForURL(basis + "/betriebe/shop"), seite.click("#shop-loeschen")]);
      pruefe(abfrage(`SELECT count(*) FROM shop_connections WHERE id = ${andere};`) === "0", "nicht gelöscht");
      const shopify = abfrage("SELECT id FROM shop_connections WHERE platform = 'shopify';");
      await seite.goto(basis + "/betriebe/shop");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click("#shop-verbindung-" + shopify + " .shop-testen")]);
      pruefe(await seite.isVisible("#shop-fehler:has-text('Unbekannte Plattform')"), "Shopify-Test ohne Meldung");
    });

    await fall("Shop-Verbindungen: Verknüpfung eines Kunden mit dem Shop entfernen", async () => {
      // The order pull above linked its customers to their shop accounts.
      const link = abfrage("SELECT id || '|' || customer_id FROM shop_customer_mapping ORDER BY id LIMIT 1;").split("|");
      pruefe(link.length === 2, "keine Verknüpfung aus dem Abruf");
      await seite.goto(basis + "/betriebe/customers/" + link[1] + "/edit?tab=other");
      const knopf = "form[action='/betriebe/shop-customer-mapping/" + link[0] + "/unlink'] button";
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForURL(basis + "/betriebe/customers/" + link[1] + "/edit"), seite.click(knopf)]);
      pruefe(await seite.isVisible("text=Shop-Verknüpfung entfernt. Beim nächsten Sync wird der Kunde ggf. neu angelegt."), "keine Meldung");
      pruefe(abfrage(`SELECT count(*) FROM shop_customer_mapping WHERE id = ${link[0]};`) === "0", "Verknüpfung besteht noch");
    });

    await fall("Shop-Verbindungen: Storno im Shop, offene Hinweise und Erledigt", async () => {
      const gx = abfrage("SELECT id FROM shop_connections WHERE platform = 'gambio';");
      const karte = "#shop-verbindung-" + gx;
      // The user worked on the draft of 7001; the shop cancels both orders.
      sql(db, "UPDATE documents SET notes_internal = 'Rückruf vereinbart' WHERE id = (SELECT document_id FROM shop_orders WHERE external_id = '7001');");
      const szenario = JSON.parse(fs.readFileSync(path.join(werk, "szenario.json"), "utf8"));
      const jetzt = new Date().toISOString().slice(0, 19).replace("T", " ");
      for (const o of szenario.orders) { o.status = "99"; o.last_modified = jetzt; }
      fs.writeFileSync(path.join(werk, "szenario.neu"), JSON.stringify(szenario));
      fs.renameSync(path.join(werk, "szenario.neu"), path.join(werk, "szenario.json"));
      await seite.goto(basis + "/betriebe/shop");
      await seite.click(karte + " .shop-bestellungen-oeffnen");
      await seite.waitForSelector("#shop-abruf-" + gx + ".show");
      await seite.fill("#abruf-status-" + gx, "");
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop" }), seite.click("#shop-abruf-" + gx + " .shop-bestellungen-abrufen")]);
      const meldung = await seite.textContent("#kh-inhalt");
      pruefe(meldung.includes("Bitte prüfen: Bestellung 7001: Im Shop storniert – der Rechnungsentwurf") &&
        meldung.includes("bleibt stehen, weil seit dem Import an ihm gearbeitet wurde – bitte prüfen und gegebenenfalls löschen."),
        "Abrufmeldung: " + meldung);
      pruefe(meldung.includes("Bestellung 7002: Im Shop storniert – Rechnungsentwurf gelöscht."), "Löschung nicht gemeldet: " + meldung);
      pruefe(abfrage("SELECT count(*) FROM shop_orders WHERE document_id IS NOT NULL;") === "1", "Entwürfe nach dem Storno");
      pruefe(await seite.isVisible(karte + " .shop-hinweise:has-text('1 Bestellung(en) brauchen eine Entscheidung.')"), "Hinweis fehlt auf der Karte");
      await bild("05-hinweis-karte");
      await Promise.all([seite.waitForURL(basis + "/betriebe/shop/" + gx + "/hinweise"), seite.click(karte + " .shop-hinweise-alle")]);
      pruefe(await seite.locator("#hinweise-liste .hinweis-zeile").count() === 1, "Liste der offenen Hinweise");
      pruefe(await seite.isVisible(".hinweis-bestellung:has-text('7001')"), "Bestellnummer fehlt");
      await bild("06-hinweise");
      const beleg = await seite.getAttribute(".hinweis-beleg", "href");
      const r = await seite.request.get(basis + beleg, { maxRedirects: 0 });
      pruefe(r.status() === 200, beleg + " antwortet " + r.status());
      await Promise.all([seite.waitForNavigation({ url: basis + "/betriebe/shop/" + gx + "/hinweise" }), seite.click(".hinweis-erledigt")]);
      pruefe(await seite.isVisible("#hinweise-erfolg:has-text('Hinweis als erledigt vermerkt.')"), "Erledigt ohne Meldung");
      pruefe(await seite.isVisible("#hinweise-leer"), "Hinweis noch in der Liste");
      await Promise.all([seite.waitForURL(basis + "/betriebe/shop"), seite.click("#hinweise-zurueck")]);
      pruefe(await seite.locator(karte + " .shop-hinweise").count() === 0, "Hinweis noch auf der Karte");
    });

    await fall("Shop-Verbindungen: Übersicht und keine toten Verweise", async () => {
      await seite.goto(basis + "/betriebe?tab=shopsync");
      pruefe(await seite.isVisible("#tab-shopsync h2:has-text('Shop-Verbindungen & Synchronisation')"), "Überschrift im Reiter fehlt");
      pruefe(await seite.locator("#tab-shopsync .shop-verbindung").count() === 7, "Karten im Reiter");
      await bild("05-uebersicht");
      const gx = abfrage("SELECT id FROM shop_connections WHERE platform = 'gambio';");
      const ziele = new Set();
      for (const adresse of ["/betriebe/shop", "/betriebe/shop/new", "/betriebe/shop/" + gx + "/edit", "/betriebe?tab=shopsync"]) {
        await seite.goto(basis + adresse);
        for (const h of await seite.$$eval("#kh-inhalt a[href]", (as) => as.map((a) => a.getAttribute("href")))) {
          if (h.startsWith("/") && !h.includes("/test") && !h.includes("#")) ziele.add(h);
        }
      }
      for (const h of ziele) {
        const r = await seite.request.get(basis + h, { maxRedirects: 0 });
        pruefe(r.status() < 400, h + " antwortet " + r.status());
      }
    });
  } finally {
    fake.kill();
  }
};
