// The line editor's script on a small fixture of the editor's markup inside
// a real page (under its Content-Security-Policy): the preview of line and
// document amounts, the article search whose late answers never replace a
// choice, and names from the server written as text.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW } = t;

  const zeile = (id, menge, preis, rabatt, satz) => `
    <tr data-item-id="${id}"><td data-zeile-nr></td>
      <td><input name="name" value="Zeile ${id}"></td><td><input name="quantity" value="${menge}"></td>
      <td><input name="unit_price_net" value="${preis}"></td><td><input name="unit_price_gross" value=""></td>
      <td><input name="discount_pct" value="${rabatt}"></td>
      <td><select name="tax_rate"><option value="19">19 %</option><option value="7">7 %</option><option value="0">0 %</option></select></td>
      <td data-zeile-netto></td><td data-zeile-brutto></td></tr>
    <tr data-text-zu="${id}"><td><textarea name="short_description"></textarea><textarea name="description"></textarea></td></tr>`;

  // The fixture: header fields, lines with their rates, sums and the new-line
  // form; then the real script of the server is loaded into the page.
  async function fixture(zeilen, rabattTyp, rabattWert) {
    await seite.goto(basis + "/dashboard");
    await seite.evaluate(({ html, zeilen, rabattTyp, rabattWert }) => {
      window.VM_SEARCH_DELAY = 100;
      const ziel = document.getElementById("kh-inhalt");
      ziel.innerHTML = html;
      zeilen.forEach((z) => { document.querySelector(`tr[data-item-id="${z.id}"] [name=tax_rate]`).value = String(z.satz); });
      document.querySelector("[name=global_discount_type]").value = rabattTyp;
      document.querySelector("[name=global_discount_value]").value = rabattWert;
    }, {
      html: `<form id="doc-head-form"><input name="customer_id" value="0"><input name="document_date" value="2026-03-02">
          <select name="global_discount_type"><option value="">–</option><option value="percent">%</option><option value="absolute">€</option></select>
          <input name="global_discount_value"></form>
        <div data-beleg-editor data-beleg-id="999999">
          <div data-editor-meldung hidden></div>
          <table><tbody data-positionen>${zeilen.map((z) => zeile(z.id, z.menge, z.preis, z.rabatt, z.satz)).join("")}
            <tr data-positionen-leer hidden><td>Noch keine Positionen.</td></tr></tbody></table>
          <dl><dd data-summe="netto"></dd><dd data-summe="rabatte"></dd><dd data-gesamtrabatt-zeile><span data-summe="gesamtrabatt"></span></dd>
            <dd data-summe="steuer"></dd><dd data-summe="brutto"></dd></dl>
          <form data-neue-position>
            <input name="name" data-artikelsuche><ul data-artikeltreffer hidden></ul><div data-artikelwahl hidden></div>
            <input type="hidden" name="variant_id"><input type="hidden" name="product_id"><input type="hidden" name="sku">
            <input type="hidden" name="price_is_auto" value="0"><input type="hidden" name="texte_vorbelegt">
            <input type="hidden" name="customer_id"><input type="hidden" name="tax_category">
            <input name="quantity" value="1"><select name="unit_code"><option value="C62">Stück</option><option value="LS">pauschal</option></select>
            <input name="unit_price_net"><input name="unit_price_gross"><input name="discount_pct">
            <select name="tax_rate"><option value="19" data-kategorie="S">19 %</option><option value="7" data-kategorie="S">7 %</option></select>
            <textarea name="short_description"></textarea><textarea name="description"></textarea>
            <button type="button" data-anfahrt>Anfahrt</button><button type="submit">Hinzufügen</button>
          </form>
        </div>`,
      zeilen, rabattTyp, rabattWert,
    });
    await seite.evaluate(() => new Promise((fertig, fehler) => {
      const s = document.createElement("script");
      s.src = "/static/js/belegeditor.js";
      s.onload = fertig;
      s.onerror = () => fehler(new Error("Skript nicht geladen"));
      document.body.appendChild(s);
    }));
    await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");
  }
  const summen = () => seite.evaluate(() => {
    const t = (k) => document.querySelector(`[data-summe=${k}]`).textContent;
    return { netto: t("netto"), rabatte: t("rabatte"), steuer: t("steuer"), brutto: t("brutto"), gesamt: t("gesamtrabatt"),
      gesamtSichtbar: !document.querySelector("[data-gesamtrabatt-zeile]").hidden };
  });

  await fall("Belegeditor: Vorschau der Zeilen und Summen", async () => {
    await anmelden("admin", ADMIN_PW);
    const faelle = [
      { name: "10 + 20 zu 19 % mit 10 % Gesamtrabatt", typ: "percent", wert: "10",
        zeilen: [{ id: 1, menge: "1", preis: "10", rabatt: "", satz: 19 }, { id: 2, menge: "1", preis: "20", rabatt: "", satz: 19 }],
        netto: "30,00 €", rabatte: "3,00 €", steuer: "5,13 €", brutto: "32,13 €", gesamt: "−3,00 € netto" },
      { name: "Zeilenrabatt und 4 Stellen je Zeile", typ: "", wert: "",
        zeilen: [{ id: 1, menge: "3", preis: "9,99", rabatt: "10", satz: 7 }],
        netto: "26,97 €", rabatte: "3,00 €", steuer: "1,89 €", brutto: "28,86 €", gesamt: null },
      { name: "fester Gesamtrabatt brutto über den mittleren Satz", typ: "absolute", wert: "11,90",
        zeilen: [{ id: 1, menge: "2", preis: "50", rabatt: "", satz: 19 }],
        netto: "100,00 €", rabatte: "10,00 €", steuer: "17,10 €", brutto: "107,10 €", gesamt: "−10,00 € netto" },
      { name: "gemischte Sätze, Rabatt über 100 % begrenzt", typ: "percent", wert: "5",
        zeilen: [{ id: 1, menge: "1.000", preis: "1", rabatt: "", satz: 19 }, { id: 2, menge: "1", preis: "100", rabatt: "150", satz: 7 }],
        netto: "1.000,00 €", rabatte: "150,00 €", steuer: "180,50 €", brutto: "1.130,50 €", gesamt: "−50,00 € netto" },
    ];
    for (const f of faelle) {
      await fixture(f.zeilen, f.typ, f.wert);
      const s = await summen();
      for (const k of ["netto", "rabatte", "steuer", "brutto"]) pruefe(s[k] === f[k], `${f.name}: ${k} ${s[k]} statt ${f[k]}`);
      pruefe(s.gesamtSichtbar === (f.gesamt !== null), `${f.name}: Gesamtrabattzeile ${s.gesamtSichtbar}`);
      if (f.gesamt) pruefe(s.gesamt === f.gesamt, `${f.name}: Gesamtrabatt ${s.gesamt}`);
    }
    // the row preview of the first case, and typing updates it at once
    await fixture(faelle[0].zeilen, "percent", "10");
    pruefe(await seite.textContent("tr[data-item-id='1'] [data-zeile-netto]") === "10,00 €", "Zeile netto");
    pruefe(await seite.textContent("tr[data-item-id='1'] [data-zeile-brutto]") === "brutto 11,90 €", "Zeile brutto");
    await seite.fill("tr[data-item-id='1'] [name=quantity]", "2,5");
    pruefe(await seite.textContent("tr[data-item-id='1'] [data-zeile-netto]") === "25,00 €", "Zeile nach Eingabe");
    let s = await summen();
    pruefe(s.netto === "45,00 €" && s.brutto === "48,20 €", "Summen nach Eingabe: " + JSON.stringify(s));
    await seite.fill("tr[data-item-id='1'] [name=unit_price_net]", "12");
    pruefe(await seite.inputValue("tr[data-item-id='1'] [name=unit_price_gross]") === "14,28", "Brutto folgt dem Netto");
    pruefe(await seite.textContent("tr[data-item-id='1'] [data-zeile-netto]") === "30,00 €", "Zeile nach Preis");
    s = await summen();
    pruefe(s.netto === "50,00 €" && s.brutto === "53,55 €", "Summen nach Preis: " + JSON.stringify(s));
    await bild("belegeditor-summen");
  });

  await fall("Belegeditor: späte Suchantworten ersetzen keine Wahl, Namen bleiben Text", async () => {
    await fixture([{ id: 1, menge: "1", preis: "10", rabatt: "", satz: 19 }], "", "");
    const boese = '<img src=x id="e2e-xss">Brett';
    const anfragen = [];
    // The search answers in the order the test releases them.
    const warten = {};
    await seite.route("**/api/search?**", async (route) => {
      const q = new URL(route.request().url()).searchParams.get("q");
      anfragen.push(q);
      await new Promise((weiter) => { warten[q] = weiter; });
      await route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify({ results: [{ variant_id: 7, product_id: 3, sku: "SP-" + q, name: q === "Eich" ? boese : "Spät " + q,
          tax_rate: 19, price_net: 12.5, price_gross: 14.875 }] }) });
    });
    try {
      // a search under way, then a choice: its answer comes too late
      await seite.fill("[data-artikelsuche]", "Tisch");
      for (let i = 0; i < 50 && !warten.Tisch; i++) await new Promise((r) => setTimeout(r, 20));
      pruefe(warten.Tisch, "keine Suche gestartet: " + anfragen.join(","));
      await seite.click("[data-anfahrt]");
      warten.Tisch();
      await seite.waitForTimeout(200);
      pruefe(await seite.inputValue("[data-artikelsuche]") === "An- und Abfahrt", "Bezeichnung ersetzt: " + await seite.inputValue("[data-artikelsuche]"));
      pruefe(await seite.isHidden("[data-artikeltreffer]"), "späte Trefferliste sichtbar");
      pruefe(await seite.inputValue("form[data-neue-position] [name=unit_code]") === "LS", "Einheit pauschal fehlt");

      // emptying clears the choice; an older answer loses to a newer text
      await seite.fill("[data-artikelsuche]", "");
      await seite.fill("[data-artikelsuche]", "Bank");
      for (let i = 0; i < 50 && !warten.Bank; i++) await new Promise((r) => setTimeout(r, 20));
      await seite.fill("[data-artikelsuche]", "Eich");
      for (let i = 0; i < 50 && !warten.Eich; i++) await new Promise((r) => setTimeout(r, 20));
      warten.Eich();
      await seite.waitForSelector("[data-artikeltreffer] li");
      warten.Bank();
      await seite.waitForTimeout(200);
      const eintraege = await seite.$$eval("[data-artikeltreffer] li", (l) => l.map((x) => x.textContent));
      pruefe(eintraege.length === 1 && eintraege[0] === "SP-Eich – " + boese, "Treffer: " + JSON.stringify(eintraege));
      pruefe(await seite.locator("#e2e-xss").count() === 0, "Name als HTML eingefügt");

      // taking it: price, gross, SKU and the summary box, still as text
      await seite.press("[data-artikelsuche]", "Enter");
      pruefe(await seite.inputValue("form[data-neue-position] [name=unit_price_net]") === "12,5000", "Netto " + await seite.inputValue("form[data-neue-position] [name=unit_price_net]"));
      pruefe(await seite.inputValue("form[data-neue-position] [name=unit_price_gross]") === "14,8750", "Brutto " + await seite.inputValue("form[data-neue-position] [name=unit_price_gross]"));
      pruefe(await seite.inputValue("form[data-neue-position] [name=sku]") === "SP-Eich", "SKU");
      pruefe(await seite.inputValue("form[data-neue-position] [name=price_is_auto]") === "1", "Preis folgt nicht dem Artikel");
      pruefe((await seite.textContent("[data-artikelwahl] strong")) === boese, "Auswahlbox");
      pruefe(await seite.locator("#e2e-xss").count() === 0, "Auswahlbox als HTML");
      // a price typed by hand makes it manual
      await seite.fill("form[data-neue-position] [name=unit_price_gross]", "119");
      pruefe(await seite.inputValue("form[data-neue-position] [name=price_is_auto]") === "0", "Preis bleibt automatisch");
      pruefe(await seite.inputValue("form[data-neue-position] [name=unit_price_net]") === "100,0000", "Netto aus Brutto");
    } finally {
      await seite.unroute("**/api/search?**");
    }
  });
};
