// The customer picker of the shared live search (the user's search delay,
// the choice filling the hidden id) and the article picker of the
// group-price page.
"use strict";


module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db } = t;
  const { abfrage } = t;
  // Sends a form by its button and waits until the page is replaced, also
  // when it comes back to the same address.
  const absenden = t.absendenUndWarten;

  await fall("Kundenauswahl: Suchverzögerung und gewählte ID", async () => {
    sql(db, `INSERT INTO customers (customer_number, type, company_name, is_active) VALUES
        ('KA-1', 'company', 'Zimmerei Özdemir', 1), ('KA-2', 'company', 'Zimmerei Nord', 1);
      UPDATE users SET search_delay_ms = 900 WHERE username = 'admin';`);
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'KA-1';");
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/betriebe/customers");
    pruefe(await seite.evaluate(() => window.VM_SEARCH_DELAY) === 900, "Suchverzögerung des Benutzers fehlt");
    // A customer picker as the document, project and payment forms carry it.
    await seite.evaluate(() => {
      const w = document.createElement("div");
      w.className = "search-select";
      w.id = "e2e-kundenwahl";
      w.setAttribute("data-search-type", "betriebe_customers");
      w.innerHTML = '<input class="form-control" id="e2e-kunde-suche"><input type="hidden" id="e2e-kunde-id" name="customer_id">';
      document.getElementById("kh-inhalt").prepend(w);
      window.__gewaehlt = null;
      w.addEventListener("search-select:chosen", (e) => { window.__gewaehlt = e.detail; });
      window.vmSetup(w.parentNode);
    });
    const anfragen = [];
    const merken = (r) => { if (r.url().includes("/api/search")) anfragen.push({ url: r.url(), zeit: Date.now() }); };
    seite.on("request", merken);
    await seite.type("#e2e-kunde-suche", "Zimm", { delay: 100 });
    const getippt = Date.now();
    await seite.waitForTimeout(500);
    pruefe(anfragen.length === 0, "Anfrage vor Ablauf der Verzögerung");
    await seite.waitForSelector("#e2e-kundenwahl .search-results li >> text=Zimmerei Özdemir");
    pruefe(anfragen.length === 1, "eine Anfrage erwartet, nicht " + anfragen.length);
    // the last key press came shortly before "getippt": well above the default 300 ms
    pruefe(anfragen[0].zeit - getippt >= 650, "zu früh: " + (anfragen[0].zeit - getippt) + " ms");
    const url = new URL(anfragen[0].url);
    pruefe(url.searchParams.get("type") === "betriebe_customers" && url.searchParams.get("q") === "Zimm", "Anfrage: " + url.search);
    await bild("01-kundenauswahl");
    await seite.click("#e2e-kundenwahl .search-results li >> text=Zimmerei Özdemir");
    pruefe(await seite.inputValue("#e2e-kunde-id") === kunde, "verborgene ID: " + await seite.inputValue("#e2e-kunde-id"));
    pruefe((await seite.inputValue("#e2e-kunde-suche")).includes("Zimmerei Özdemir"), "Text nach der Wahl");
    pruefe(await seite.isHidden("#e2e-kundenwahl .search-results"), "Liste bleibt offen");
    pruefe(await seite.evaluate(() => window.__gewaehlt && window.__gewaehlt.customer_number) === "KA-1", "Ereignis ohne Treffer");
    // nothing found, then Escape closes the list
    await seite.fill("#e2e-kunde-suche", "Zimmerei Süd");
    await seite.waitForSelector("#e2e-kundenwahl .search-results li >> text=Keine Treffer");
    await seite.press("#e2e-kunde-suche", "Escape");
    pruefe(await seite.isHidden("#e2e-kundenwahl .search-results"), "Escape schließt nicht");
    seite.off("request", merken);
    sql(db, "UPDATE users SET search_delay_ms = 300 WHERE username = 'admin';");
  });

  await fall("Kundenauswahl: neue Eingabe nach der Wahl löscht die ID", async () => {
    const oezdemir = abfrage("SELECT id FROM customers WHERE customer_number = 'KA-1';");
    const nord = abfrage("SELECT id FROM customers WHERE customer_number = 'KA-2';");
    await seite.goto(basis + "/betriebe/customers");
    // A form as the invoice page renders it: a customer already chosen.
    await seite.evaluate((id) => {
      const f = document.createElement("form");
      f.id = "e2e-kundenform";
      f.innerHTML = '<div class="search-select" data-search-type="betriebe_customers" id="e2e-wahl2">' +
        '<input id="e2e-text2"><input type="hidden" name="customer_id" id="e2e-id2"></div>';
      f.querySelector("#e2e-text2").value = "KA-2 – Zimmerei Nord";
      f.querySelector("#e2e-id2").value = id;
      document.getElementById("kh-inhalt").prepend(f);
      window.vmSetup(f);
    }, nord);
    const gesendet = () => seite.evaluate(() => new FormData(document.getElementById("e2e-kundenform")).get("customer_id"));
    const feld = "#e2e-text2";
    pruefe(await gesendet() === nord, "vorbelegte ID fehlt");
    // [step, text typed into the field, id the form then sends]
    const schritte = [
      ["Text ergänzt", "KA-2 – Zimmerei Nordost", ""],
      ["Text wie gezeigt", "KA-2 – Zimmerei Nord", nord],
      ["neuer Suchtext", "Zimm", ""],
    ];
    for (const [schritt, text, id] of schritte) {
      await seite.fill(feld, text);
      pruefe(await gesendet() === id, schritt + ": gesendet " + await gesendet());
    }
    await seite.click("#e2e-wahl2 .search-results li >> text=Zimmerei Özdemir");
    pruefe(await gesendet() === oezdemir, "Wahl: " + await gesendet());
    const gewaehlt = await seite.inputValue(feld);
    await seite.press(feld, "Backspace");
    pruefe(await gesendet() === "", "gekürzt: " + await gesendet());
    await seite.keyboard.type(gewaehlt.slice(-1));
    pruefe(await gesendet() === oezdemir, "wieder der gewählte Text: " + await gesendet());
    // an id set by other code (the quick creation of a customer) goes as well
    await seite.evaluate((id) => {
      document.getElementById("e2e-id2").value = id;
      document.getElementById("e2e-text2").value = "KA-2 – Zimmerei Nord";
    }, nord);
    await seite.focus(feld);
    await seite.press(feld, "End");
    await seite.keyboard.type("x");
    pruefe(await gesendet() === "", "nach Schnellanlage getippt: " + await gesendet());
    await seite.press(feld, "Backspace");
    pruefe(await gesendet() === nord, "Schnellanlage, Text wie gezeigt: " + await gesendet());
    await seite.press(feld, "Escape");
    await bild("01b-kundenauswahl-neu-getippt");
  });

  await fall("Gruppen-Preise: Artikelauswahl und Speichern", async () => {
    // GP-1 has a second variant: the picker still offers the article once
    sql(db, `INSERT INTO products (sku, name, type, tax_rate, price_net, is_active) VALUES
        ('GP-1', 'Dachlatte <b>30x50</b>', 'physical', 19, 2.5, 1), ('GP-2', 'Dachpappe', 'physical', 19, 40, 1);
      INSERT INTO product_variants (product_id, sku, name_suffix, is_default, is_active)
        SELECT id, sku, NULL, 1, 1 FROM products WHERE sku IN ('GP-1', 'GP-2');
      INSERT INTO product_variants (product_id, sku, name_suffix, is_default, is_active)
        SELECT id, 'GP-1-L', 'lang', 0, 1 FROM products WHERE sku = 'GP-1';`);
    const gruppe = abfrage("SELECT id FROM customer_groups WHERE name = 'Geschäftskunden';");
    const artikel = abfrage("SELECT id FROM products WHERE sku = 'GP-1';");
    await seite.goto(basis + "/betriebe/group-prices");
    await Promise.all([seite.waitForURL(basis + "/betriebe/group-prices?group=" + gruppe), seite.selectOption("#gp-gruppe", gruppe)]);
    // the page carries no article list: the picker asks the live search
    pruefe(!(await seite.content()).includes("Dachpappe"), "Artikelliste in der Seite");
    const suchen = async (text, anzahl) => {
      await Promise.all([
        seite.waitForResponse((r) => r.url().includes("/api/search") && new URL(r.url()).searchParams.get("q") === text),
        seite.fill("#gp-suche", text),
      ]);
      await seite.waitForFunction((n) => document.querySelectorAll("#gp-treffer li").length === n, anzahl, { timeout: 3000 })
        .catch(() => {});
    };
    await suchen("dach", 2);
    const treffer = seite.locator("#gp-treffer li");
    pruefe(await treffer.count() === 2, "zwei Treffer erwartet: " + await treffer.count());
    // markup in the name stays text
    pruefe((await treffer.nth(0).textContent()).includes("Dachlatte <b>30x50</b>"), "Name: " + await treffer.nth(0).textContent());
    pruefe(await seite.locator("#gp-treffer b").count() === 0, "Markup als Element");
    await suchen("GP-1", 1);
    pruefe(await treffer.count() === 1, "Art.-Nr. sucht nicht");
    await bild("02-gruppenpreis-auswahl");
    await treffer.nth(0).click();
    pruefe(await seite.inputValue("#gp-artikel-id") === artikel, "Artikel-ID: " + await seite.inputValue("#gp-artikel-id"));
    pruefe((await seite.textContent("#gp-listenpreis")).trim() === "Listenpreis 2,50 €", "Listenpreis-Hinweis");
    pruefe(await seite.inputValue("#gp-preis") === "2,50", "Preis nicht vorbelegt");
    await seite.fill("#gp-preis", "2,10");
    await absenden("#gp-neu button[type=submit]");
    pruefe(seite.url() === basis + "/betriebe/group-prices?group=" + gruppe, "zurück: " + seite.url());
    const zeile = abfrage(`SELECT product_id || '|' || price_net FROM customer_group_prices WHERE customer_group_id = ${gruppe};`);
    pruefe(zeile === artikel + "|2.1", "gespeichert: " + zeile);
    pruefe(await seite.isVisible("#gp-tabelle >> text=Dachlatte <b>30x50</b>"), "Zeile fehlt");
    // typing again clears the chosen article
    await seite.fill("#gp-suche", "Dachp");
    pruefe(await seite.inputValue("#gp-artikel-id") === "", "alte Wahl bleibt");
    await bild("03-gruppenpreis-gespeichert");
  });

  await fall("Kundenpreise: jede Eingabe kehrt zu tab und ptab zurück", async () => {
    sql(db, `INSERT INTO customers (customer_number, type, company_name, is_active) VALUES ('KA-3', 'company', 'Preiskunde GmbH', 1);`);
    const kunde = abfrage("SELECT id FROM customers WHERE customer_number = 'KA-3';");
    const artikel = abfrage("SELECT id FROM products WHERE sku = 'GP-2';");
    // article prices come back to the prices tab itself, its first sub-tab
    const seiteVon = (ptab) => basis + "/betriebe/customers/" + kunde + "/edit?tab=prices" + (ptab === "articles" ? "" : "&ptab=" + ptab);
    const flash = async () => (await seite.textContent("#kh-flash")).replace(/\s+/g, " ").trim();

    // the article comes from the live search of the article picker
    await seite.goto(seiteVon("articles"));
    await seite.fill("#kp-suche", "Dachpappe");
    const treffer = seite.locator("#kundenpreis-neu .search-results li", { hasText: "Dachpappe" }).first();
    await treffer.waitFor();
    await treffer.click();
    pruefe(await seite.inputValue("#kp-artikel") === artikel, "Artikel-ID: " + await seite.inputValue("#kp-artikel"));

    // [sub-tab, form, fields, expected flash]
    const faelle = [
      ["articles", "#kundenpreis-neu", { "#kp-preis": "35" }, "Kundenpreis hinzugefügt."],
      ["articles", "#kundenpreis-neu", { "#kp-preis": "abc" }, "„Preis netto“: «abc» ist keine gültige Zahl."],
      ["travel", "#anfahrt-neu", { "#af-betrag": "45,50" }, "Anfahrtskosten gespeichert."],
      ["rates", "#stundensatz-neu", { "#ss-name": "Meister", "#ss-satz": "68" }, "Stundensatz gespeichert."],
      ["discounts", "#pauschalrabatt", { "#pr-satz": "7,5" }, "Pauschalrabatt gespeichert: 7,5 % auf alle neuen Angebote und Rechnungen."],
      ["discounts", "#pauschalrabatt", { "#pr-satz": "101" }, "„Rabatt (%)“: «101» muss zwischen 0 und 100 liegen."],
    ];
    for (const [ptab, form, felder, meldung] of faelle) {
      if (seite.url() !== seiteVon(ptab)) await seite.goto(seiteVon(ptab));
      for (const [feld, wert] of Object.entries(felder)) await seite.fill(feld, wert);
      await absenden(form + " button[type=submit]");
      pruefe(seite.url() === seiteVon(ptab), "zurück: " + seite.url());
      pruefe((await flash()).includes(meldung), ptab + ": " + await flash());
      await bild("04-preise-" + ptab);
    }
    pruefe(await seite.isVisible("#rabatte >> text=Pauschalrabatt: 7,5 %"), "Rabatt nicht gezeigt");
    await seite.goto(seiteVon("articles"));
    pruefe(await seite.isVisible("#kundenpreise >> text=35,00 €"), "Kundenpreis fehlt");
    seite.once("dialog", (d) => d.accept());
    await absenden("#kundenpreise button[title=Entfernen]");
    pruefe(seite.url() === seiteVon("articles"), "nach dem Entfernen: " + seite.url());
    pruefe((await flash()).includes("Kundenpreis entfernt."), "Entfernen: " + await flash());
    pruefe(abfrage(`SELECT count(*) FROM customer_product_prices WHERE customer_id = ${kunde};`) === "0", "Preis blieb");
    pruefe(abfrage(`SELECT count(*) FROM customer_hourly_rates WHERE customer_id = ${kunde} AND hourly_rate = 68;`) === "1", "Satz fehlt");
  });
};
