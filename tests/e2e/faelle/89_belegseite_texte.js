// The text fields of the document lines in the browser: the snippet menu of
// the long text (only the business's active blocks, inserted at the cursor
// on a line of their own and saved with the line, refused past 5.000
// characters), the length counters, long texts folded to three lines on the
// draft and on the finalised document, and the short and long labels of the
// rate and unit choices. Screenshots at 1280 × 800 and 390 × 844.
"use strict";

const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, artefakte, verkaeuferStammdaten } = t;
  const wert = t.abfrage;
  const editorBereit = () => seite.waitForFunction(() => {
    const e = document.querySelector("[data-beleg-editor]");
    return e && e.getAttribute("data-kh-gebunden") === "1";
  });
  const langtext = "[data-positionen] tr[data-text-zu] textarea[name=description]";
  const zeileText = () => seite.inputValue(langtext);
  const zaehler = (sel) => seite.$eval(sel, (f) => { const z = f.parentNode.querySelector(".kh-zaehler"); return z ? z.textContent : ""; });
  const gewaehr = "Wir leisten Gewähr nach den gesetzlichen Vorschriften; Mängel zeigen Sie uns bitte binnen zwei Wochen nach Erhalt schriftlich an.";
  let belegID = 0, positionID = 0;

  // The menu of the line's long text; resolves with the entries' titles.
  const menueOeffnen = async () => {
    await seite.click("[data-positionen] [data-textbausteine]");
    await seite.waitForSelector(".kh-baustein-menue");
    return seite.$$eval(".kh-baustein-menue button.dropdown-item strong", (e) => e.map((x) => x.textContent));
  };
  const gespeichert = () => seite.waitForResponse((r) => r.url().endsWith(`/items/${positionID}/edit`));
  // Two frames drawn: the scroll and resize events of a change made before
  // have been dispatched (a busy machine draws late, a fixed pause missed them).
  const gezeichnet = () => seite.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  await fall("Belegseite: Textbausteine, Zähler, Falten, kurze und lange Beschriftung", async () => {
    verkaeuferStammdaten();
    sql(db, `
INSERT INTO betriebe (name, slug, is_active) SELECT 'Zweitbetrieb Texte', 'zweitbetrieb-texte', 1 WHERE NOT EXISTS (SELECT 1 FROM betriebe WHERE name = 'Zweitbetrieb Texte');
INSERT INTO position_text_blocks (betrieb_id, title, body, sort_order, is_active) VALUES
  (NULL, 'Gewährleistung', '${gewaehr}', 1, 1),
  (1, 'Lieferhinweis', 'Lieferung frei Baustelle.', 2, 1),
  (NULL, 'Veraltet', 'nicht mehr anbieten', 0, 0),
  ((SELECT id FROM betriebe WHERE name = 'Zweitbetrieb Texte'), 'Fremder Betrieb', 'gehört nicht hierher', 0, 1),
  (NULL, 'Großer Baustein', '${"x".repeat(4990)}', 3, 1);`);
    await anmelden("admin", ADMIN_PW);
    // "Neu" posts the draft from the list
    await seite.goto(basis + "/betriebe/invoices");
    await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/), seite.click("#neue-rechnung")]);
    belegID = Number(seite.url().match(/\/(\d+)$/)[1]);
    await editorBereit();

    // Counters of the new line's text fields.
    pruefe(await zaehler("#beleg-neue-position [name=short_description]") === "0 / 255", "Zähler Kurztext");
    pruefe(await zaehler("#beleg-neue-position [name=description]") === "0 / 5.000", "Zähler Langtext");
    await seite.fill("#beleg-neue-position [name=short_description]", "y".repeat(230));
    const kurz = await seite.$eval("#beleg-neue-position [name=short_description]", (f) => {
      const z = f.parentNode.querySelector(".kh-zaehler");
      return { text: z.textContent, voll: z.classList.contains("kh-zaehler--voll") };
    });
    pruefe(kurz.text === "230 / 255" && kurz.voll, "Zähler nach Eingabe (über 90 % markiert): " + JSON.stringify(kurz));
    await seite.fill("#beleg-neue-position [name=short_description]", "");
    await seite.fill("#np-name", "Montage");
    await seite.fill("#np-netto", "80");
    await seite.click("#beleg-neue-position button[type=submit]");
    await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);
    await seite.waitForFunction(() => {
      const f = document.querySelector("#beleg-neue-position [name=short_description]");
      return f.parentNode.querySelector(".kh-zaehler").textContent === "0 / 255";
    });
    positionID = Number(await seite.getAttribute("[data-positionen] tr[data-item-id]", "data-item-id"));
    // The row taken from the fresh rendering got its counter, snippet button and short labels too.
    pruefe(await zaehler(langtext) === "0 / 5.000", "Zähler der neuen Zeile: " + await zaehler(langtext));
    const neueEinheit = await seite.$eval("[data-positionen] tr[data-item-id] select[name=unit_code]", (s) =>
      s.options[s.selectedIndex].textContent + "|" + s.value + "|" + s.options[s.selectedIndex].getAttribute("data-kurz") + "|" + (document.activeElement === s));
    pruefe(neueEinheit === "Stk.|C62|Stk.|false", "Einheit der neuen Zeile: " + neueEinheit);

    // The menu: active blocks of the business and for all, in their order.
    const titel = await menueOeffnen();
    pruefe(titel.join("|") === "Gewährleistung|Lieferhinweis|Großer Baustein", "Menü: " + titel.join("|"));
    const vorschau = await seite.textContent(".kh-baustein-menue button.dropdown-item:has-text('Gewährleistung') div");
    pruefe(vorschau === gewaehr.slice(0, 90) + " …", "Vorschau: " + vorschau);
    pruefe(await seite.getAttribute(".kh-baustein-menue a", "href") === "/betriebe/textbausteine", "Verwalten-Link");
    // The menu is fixed to the window: a picture of the window, not the page.
    await seite.screenshot({ path: path.join(artefakte, "89_belegseite_texte-01-menue.png") });
    await seite.keyboard.press("Escape");
    await seite.waitForSelector(".kh-baustein-menue", { state: "detached" });

    // Without focus the block goes to the end; saved with the line.
    let speichern = gespeichert();
    await menueOeffnen();
    await seite.click(".kh-baustein-menue button.dropdown-item:has-text('Gewährleistung')");
    await speichern;
    pruefe(await zeileText() === gewaehr, "eingefügt: " + await zeileText());
    pruefe(wert(`SELECT description FROM document_items WHERE id = ${positionID};`) === gewaehr, "nicht gespeichert");

    // With the cursor at the start it goes there, on its own line.
    await seite.focus(langtext);
    await seite.$eval(langtext, (f) => f.setSelectionRange(0, 0));
    speichern = gespeichert();
    await menueOeffnen();
    await seite.click(".kh-baustein-menue button.dropdown-item:has-text('Lieferhinweis')");
    await speichern;
    const beide = "Lieferung frei Baustelle.\n" + gewaehr;
    pruefe(await zeileText() === beide, "an der Schreibmarke: " + JSON.stringify(await zeileText()));
    pruefe(wert(`SELECT description FROM document_items WHERE id = ${positionID};`) === beide, "Server nach dem Einfügen");

    // A block that would pass 5.000 characters is not inserted.
    await menueOeffnen();
    await seite.click(".kh-baustein-menue button.dropdown-item:has-text('Großer Baustein')");
    pruefe(await zeileText() === beide, "zu langer Baustein eingefügt");
    const meldung = await seite.textContent("[data-editor-meldung]");
    pruefe(meldung === "Der Text passt nicht mehr in die ausführliche Beschreibung (höchstens 5.000 Zeichen).", "Meldung: " + meldung);

    // A click elsewhere closes the menu.
    await menueOeffnen();
    await seite.click("#beleg-positionen h2");
    await seite.waitForSelector(".kh-baustein-menue", { state: "detached" });

    // Downwards where there is room; upwards, above the button, when the
    // button stands near the bottom of the window.
    const lage = () => seite.evaluate(() => {
      const k = document.querySelector("[data-positionen] [data-textbausteine]").getBoundingClientRect();
      const m = document.querySelector(".kh-baustein-menue");
      if (!m) return { zu: true };  // closed
      const r = m.getBoundingClientRect();
      return { richtung: m.getAttribute("data-richtung"), oben: r.top, unten: r.bottom, knopfOben: k.top, knopfUnten: k.bottom };
    });
    // A scroll closes the menu. The browser's scroll anchoring, which would
    // scroll the window when the live check's panel answers late and moves
    // the page (and keep the button in place depending on which element
    // stands at the top of the window), is off while the menu's place is
    // measured; the scroll below must have passed before the click.
    await seite.evaluate(() => { for (const e of [document.documentElement, document.body]) e.style.overflowAnchor = "none"; });
    await seite.$eval("[data-positionen] [data-textbausteine]", (k) => { k.scrollIntoView({ block: "center", behavior: "instant" }); });
    await gezeichnet();
    // The page may still move under the open menu (the live check's panel
    // answers late): the menu has to follow its button.
    const lageWarten = async (passt, text) => {
      let l = await lage();
      for (let i = 0; i < 30 && !passt(l); i++) { await seite.waitForTimeout(100); l = await lage(); }
      pruefe(passt(l), text + JSON.stringify(l));
    };
    await menueOeffnen();
    const untenPasst = (l) => l.richtung === "unten" && l.oben >= l.knopfUnten && l.oben - l.knopfUnten < 6;
    await lageWarten(untenPasst, "nach unten: ");
    // Content above that grows by 40 px moves the button, not the window.
    // The shift is read in the same task as the insertion, since the live
    // check's panel may also move the page when its answer comes in.
    const verschoben = await seite.evaluate(() => {
      const k = document.querySelector("[data-positionen] [data-textbausteine]");
      const vor = k.getBoundingClientRect().top;
      const d = document.createElement("div");
      d.id = "e2e-schieber";
      d.style.height = "40px";
      document.getElementById("beleg-positionen").before(d);
      return k.getBoundingClientRect().top - vor;
    });
    pruefe(Math.abs(verschoben - 40) < 2, "Knopf nicht verschoben: " + verschoben);
    await lageWarten(untenPasst, "dem Knopf gefolgt: ");
    await seite.evaluate(() => document.getElementById("e2e-schieber").remove());
    await seite.keyboard.press("Escape");
    await seite.waitForSelector(".kh-baustein-menue", { state: "detached" });
    // The button 60 px above the bottom of a low window.
    const fenster = seite.viewportSize();
    await seite.setViewportSize({ width: fenster.width, height: 420 });
    await gezeichnet();
    const abstand = await seite.$eval("[data-positionen] [data-textbausteine]", (k) => {
      window.scrollBy({ top: k.getBoundingClientRect().bottom - (window.innerHeight - 60), behavior: "instant" });
      return window.innerHeight - k.getBoundingClientRect().bottom;
    });
    pruefe(Math.abs(abstand - 60) < 2, "Knopf nicht unten im Fenster: " + abstand);
    await gezeichnet();
    await menueOeffnen();
    await lageWarten((l) => l.richtung === "oben" && l.unten <= l.knopfOben && l.knopfOben - l.unten < 6 && l.oben >= 0, "nach oben: ");
    await seite.screenshot({ path: path.join(artefakte, "89_belegseite_texte-01b-menue-oben.png") });
    await seite.keyboard.press("Escape");
    await seite.waitForSelector(".kh-baustein-menue", { state: "detached" });
    await seite.setViewportSize(fenster);
    await seite.evaluate(() => { for (const e of [document.documentElement, document.body]) e.style.overflowAnchor = ""; });

    // A long text is folded to three lines, opens on the switch and while it has the focus.
    speichern = gespeichert();
    await seite.fill(langtext, "eins\nzwei\ndrei\nvier\nfünf\nsechs");
    await speichern;
    await seite.click("#beleg-positionen h2");
    const zustand = () => seite.$eval(langtext, (f) => {
      const s = f.parentNode.querySelector(".kh-falt-schalter");
      return { zu: f.getAttribute("data-gefaltet"), h: f.getBoundingClientRect().height, schalter: s.hidden ? "" : s.textContent };
    });
    await seite.waitForFunction((sel) => document.querySelector(sel).getAttribute("data-gefaltet") === "1", langtext);
    const zu = await zustand();
    pruefe(zu.schalter === "ganzen Text anzeigen", "Schalter: " + JSON.stringify(zu));
    await seite.click("[data-positionen] .kh-falt-schalter");
    const offen = await zustand();
    pruefe(offen.zu === "0" && offen.schalter === "weniger anzeigen" && offen.h > zu.h * 1.6, "aufgeklappt: " + JSON.stringify([zu, offen]));
    await seite.click("[data-positionen] .kh-falt-schalter");
    pruefe((await zustand()).zu === "1", "nicht wieder gefaltet");
    await seite.focus(langtext);
    await seite.waitForFunction((sel) => document.querySelector(sel).getAttribute("data-gefaltet") === "0", langtext);
    await seite.click("#beleg-positionen h2");
    await seite.waitForFunction((sel) => document.querySelector(sel).getAttribute("data-gefaltet") === "1", langtext);
    // Folded again after a reload; measured again when the window changes.
    await seite.reload();
    await editorBereit();
    await seite.waitForFunction((sel) => document.querySelector(sel).getAttribute("data-gefaltet") === "1", langtext);
    await seite.fill("#beleg-neue-position [name=description]", "a\nb\nc\nd");
    pruefe(await zaehler("#beleg-neue-position [name=description]") === "7 / 5.000", "Zähler Langtext neu");

    // Rate and unit: short label while closed, long while open, same width.
    const wahl = (sel) => seite.$eval(sel, (s) => ({ text: s.options[s.selectedIndex].textContent, breite: s.getBoundingClientRect().width }));
    const einheit = "[data-positionen] tr[data-item-id] select[name=unit_code]";
    const satz = "[data-positionen] tr[data-item-id] select[name=tax_rate]";
    const e0 = await wahl(einheit), s0 = await wahl(satz);
    pruefe(e0.text === "Stk." && s0.text === "19 %", "kurz: " + JSON.stringify([e0, s0]));
    await seite.dispatchEvent(einheit, "mousedown");
    await seite.dispatchEvent(satz, "mousedown");
    const e1 = await wahl(einheit), s1 = await wahl(satz);
    pruefe(e1.text === "Stück (C62)", "lang: " + e1.text);
    pruefe(/^19 % \(.+\)$/.test(s1.text), "Satz lang: " + s1.text);
    pruefe(Math.abs(e1.breite - e0.breite) < 0.5 && Math.abs(s1.breite - s0.breite) < 0.5, "Breite: " + JSON.stringify([e0, e1, s0, s1]));
    speichern = gespeichert();
    await seite.selectOption(einheit, "H87");
    await speichern;
    pruefe((await wahl(einheit)).text === "Stk.", "nach der Wahl kurz: " + (await wahl(einheit)).text);
    pruefe(wert(`SELECT unit_code FROM document_items WHERE id = ${positionID};`) === "H87", "Einheit nicht gespeichert");
    await seite.setViewportSize({ width: 1280, height: 800 });
    await bild("02-entwurf-1280");
    await seite.setViewportSize({ width: 390, height: 844 });
    await seite.waitForTimeout(300);
    pruefe(await seite.$eval(langtext, (f) => f.getAttribute("data-gefaltet")) === "1", "schmal nicht gefaltet");
    await bild("02-entwurf-390");
    await seite.setViewportSize({ width: 1280, height: 860 });

    // On the finalised document the long text is folded as well.
    sql(db, `UPDATE documents SET is_locked = 1 WHERE id = ${belegID};`);
    await seite.reload();
    const text = `#beleg-positionstabelle tr[data-item-id="${positionID}"] [data-falten]`;
    await seite.waitForFunction((sel) => { const d = document.querySelector(sel); return d && d.getAttribute("data-gefaltet") === "1"; }, text);
    const hZu = await seite.$eval(text, (d) => d.getBoundingClientRect().height);
    await seite.click(`#beleg-positionstabelle tr[data-item-id="${positionID}"] .kh-falt-schalter`);
    const hOffen = await seite.$eval(text, (d) => d.getBoundingClientRect().height);
    pruefe(await seite.$eval(text, (d) => d.getAttribute("data-gefaltet")) === "0" && hOffen > hZu * 1.6, "final aufgeklappt: " + hZu + " → " + hOffen);
    await bild("03-final");
  });
};
