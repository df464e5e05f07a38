// Site records of a project in the browser: a Regie report with a photo and
// a signature drawn with the mouse (an empty pad stopped in the browser),
// its PDF and the diary; measurement lines and their take-over; an
// acceptance protocol signed on screen; the template dialog and the template
// list; the evaluation with its period; the post-calculation tab; a change
// order from the billing tab; the bill-of-quantities tab.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const pdfPruefen = async (url, name, texte) => {
    const antwort = await seite.request.get(url);
    pruefe(antwort.status() === 200, name + ": Status " + antwort.status());
    const datei = path.join(arbeit, name);
    fs.writeFileSync(datei, await antwort.body());
    execFileSync("qpdf", ["--check", datei]);
    pruefe(execFileSync("pdfinfo", [datei]).toString().includes("(A4)"), name + " nicht A4");
    const text = execFileSync("pdftotext", [datei, "-"]).toString();
    for (const t of texte) pruefe(text.includes(t), name + " ohne „" + t + "“: " + text);
    return execFileSync("pdfimages", ["-list", datei]).toString();
  };
  // draws a stroke with the mouse across the pad of the form
  const unterschreiben = async (form) => {
    const pad = seite.locator(form + " canvas");
    await pad.scrollIntoViewIfNeeded();
    // a notice floating over the pad would take the strokes
    await seite.waitForFunction((sel) => {
      const c = document.querySelector(sel);
      const r = c.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === c;
    }, form + " canvas", { timeout: 10000 });
    const feld = await pad.boundingBox();
    await seite.mouse.move(feld.x + 20, feld.y + feld.height / 2);
    await seite.mouse.down();
    for (let i = 1; i <= 10; i++) await seite.mouse.move(feld.x + 20 + i * 20, feld.y + feld.height / 2 + (i % 2 ? 25 : -25));
    await seite.mouse.up();
  };
  let projektUrl = "";

  await fall("Baustelle: Bericht mit Foto und Unterschrift", async () => {
    await anmelden("admin", ADMIN_PW);
    sql(db, `INSERT INTO customers (customer_number, company_name, is_active) VALUES ('K-BAU-1', 'Bauherr Baustelle', 1);`);
    await seite.goto(basis + "/projects/new");
    await seite.fill("#pf-name", "Rohbau Baustellenweg");
    // The project belongs to the current business: the bill-of-quantities
    // tab lists the bills of the current business (other walks add businesses).
    if (await seite.isVisible("#pf-betrieb")) {
      const aktuell = await seite.inputValue("#kh-betrieb-auswahl").catch(() => "");
      if (aktuell) await seite.selectOption("#pf-betrieb", aktuell);
      else await seite.selectOption("#pf-betrieb", { index: 1 });
    }
    await Promise.all([seite.waitForURL(/\/projects\/\d+$/), seite.click("#projekt-speichern")]);
    projektUrl = seite.url();
    const pid = projektUrl.split("/").pop();
    sql(db, `UPDATE erp_projects SET customer_id = (SELECT id FROM customers WHERE customer_number = 'K-BAU-1') WHERE id = ${pid};`);

    await Promise.all([seite.waitForURL(/\/berichte$/), seite.click("#projekt-reiter [data-tab=berichte]")]);
    pruefe(await seite.isVisible("#berichte-leer"), "leere Berichtsliste ohne Hinweis");
    await Promise.all([seite.waitForURL(/typ=regie/), seite.click("#bf-regie")]);
    await Promise.all([seite.waitForURL(/typ=daily/), seite.click("#bf-tages")]);
    await Promise.all([seite.waitForURL(/\/berichte$/), seite.click("#bf-alle")]);
    await seite.selectOption("#bf-typ", "regie");
    await seite.fill("#bf-wetter", "Regen");
    await seite.fill("#bf-arbeiten", "Schalung Bodenplatte");
    await Promise.all([seite.waitForURL(/\/berichte\/\d+$/), seite.click("#bericht-anlegen")]);
    pruefe(await seite.isVisible("text=Bericht angelegt."), "Bericht nicht angelegt");
    // edit before signing
    await seite.fill("#bf-temperatur", "8 °C");
    await Promise.all([seite.waitForNavigation(), seite.click("#bericht-speichern")]);
    pruefe(await seite.isVisible("text=Bericht gespeichert."), "Bericht nicht gespeichert");

    const foto = path.join(arbeit, "baustelle.png");
    fs.writeFileSync(foto, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
    await seite.setInputFiles("#bf-fotos", foto);
    await seite.fill("#bf-titel", "Bodenplatte");
    await Promise.all([seite.waitForNavigation(), seite.click("#bericht-hochladen")]);
    pruefe(await seite.isVisible("text=1 Datei(en) angehängt."), "Foto nicht angehängt");
    pruefe(await seite.isVisible("#bericht-fotos img"), "Foto nicht gezeigt");

    // an empty pad is stopped in the browser
    await seite.fill("#us-name", "Frau Bauherr");
    let meldung = "";
    seite.once("dialog", (d) => { meldung = d.message(); d.accept(); });
    await seite.click("#us-speichern");
    await seite.waitForTimeout(200);
    pruefe(meldung === "Bitte zuerst im Feld unterschreiben.", "leeres Feld: " + meldung);
    pruefe(/\/berichte\/\d+$/.test(seite.url()), "leeres Feld abgeschickt");
    await unterschreiben("#bericht-unterschrift");
    await seite.click("#us-leeren");
    meldung = "";
    seite.once("dialog", (d) => { meldung = d.message(); d.accept(); });
    await seite.click("#us-speichern");
    await seite.waitForTimeout(200);
    pruefe(meldung === "Bitte zuerst im Feld unterschreiben.", "geleertes Feld: " + meldung);
    await unterschreiben("#bericht-unterschrift");
    await bild("01-unterschrift");
    await Promise.all([seite.waitForNavigation(), seite.click("#us-speichern")]);
    pruefe(await seite.isVisible("text=Unterschrift gespeichert."), "Unterschrift nicht gespeichert");
    pruefe(await seite.isVisible("#bericht-unterschrieben"), "Bericht nicht als unterschrieben gezeigt");
    pruefe(!(await seite.isVisible("#bericht-speichern")), "unterschriebener Bericht noch bearbeitbar");
    await bild("02-unterschrieben");
    const bilder = await pdfPruefen(seite.url() + "/pdf", "bericht.pdf", ["Frau Bauherr", "Schalung Bodenplatte"]);
    pruefe(bilder.trim().split("\n").length >= 4, "Foto und Unterschrift fehlen im PDF: " + bilder);
    await Promise.all([seite.waitForURL(/\/berichte$/), seite.click("#bericht-zurueck")]);
    pruefe(await seite.isVisible(".kh-bericht >> text=unterschrieben"), "Liste ohne Unterschrift");
    await pdfPruefen(projektUrl + "/bautagebuch.pdf", "bautagebuch.pdf", ["Schalung Bodenplatte"]);
  });

  await fall("Baustelle: Aufmaß und Übernahme", async () => {
    // a material capture without a line stays in the browser
    await seite.goto(projektUrl + "/entries/new?type=material");
    await seite.fill("#ef-datum", "2026-03-03");
    await seite.click("#eintrag-speichern");
    await seite.waitForSelector("#ef-material-fehlt:not(.d-none)");
    pruefe(/entries\/new/.test(seite.url()), "Material ohne Zeile abgeschickt");
    // the quick article dialog puts the new article into a line, with its
    // category, unit and tax rate
    sql(db, `INSERT INTO product_categories (name) VALUES ('Mauersteine Baustelle');`);
    await seite.reload();
    await seite.fill("#ef-datum", "2026-03-03");
    await seite.click("#ef-artikel-neu");
    await seite.waitForSelector("#artikel-dialog.show");
    await seite.fill("#qa-name", "");
    await seite.click("#qa-anlegen");
    pruefe((await seite.textContent("#qa-fehler")) === "Artikelnummer und Bezeichnung sind Pflichtfelder.", "Pflichtfelder nicht geprüft");
    await seite.fill("#qa-name", "Kalksandstein KS 17,5");
    await seite.selectOption("#qa-kategorie", { label: "Mauersteine Baustelle" });
    await seite.selectOption("#qa-einheit", { label: "Stück (C62)" });
    pruefe(Number(await seite.inputValue("#qa-steuersatz")) > 0, "kein Steuersatz vorgewählt");
    await seite.fill("#qa-netto", "45,50");
    pruefe((await seite.inputValue("#qa-brutto")).length > 0, "Bruttopreis nicht gerechnet");
    await seite.click("#qa-anlegen");
    await seite.waitForFunction(() => Array.prototype.some.call(document.querySelectorAll("#ef-materialzeilen input[name='material_title[]']"),
      (i) => i.value === "Kalksandstein KS 17,5") || !document.getElementById("qa-fehler").classList.contains("d-none"));
    pruefe(await seite.isHidden("#qa-fehler"), "Artikel: " + await seite.textContent("#qa-fehler"));
    pruefe(Number(abfrage("SELECT COUNT(*) FROM products WHERE name = 'Kalksandstein KS 17,5';")) === 1, "Artikel nicht angelegt");
    pruefe(abfrage("SELECT c.name || '/' || (p.unit_id > 0) || '/' || (p.tax_rate_id > 0) FROM products p JOIN product_categories c ON c.id = p.category_id WHERE p.name = 'Kalksandstein KS 17,5';")
      === "Mauersteine Baustelle/1/1", "Artikelfelder: " + abfrage("SELECT category_id, unit_id, tax_rate_id FROM products WHERE name = 'Kalksandstein KS 17,5';"));
    await bild("02b-artikel");
    await Promise.all([seite.waitForURL(projektUrl), seite.click("#eintrag-speichern")]);
    pruefe(abfrage("SELECT unit_price FROM erp_project_entries WHERE title = 'Kalksandstein KS 17,5';") === "45.5", "Artikelzeile: " + abfrage("SELECT title, unit_price FROM erp_project_entries;"));
    // the edit form of a material entry offers the same dialog
    const materialID = abfrage("SELECT id FROM erp_project_entries WHERE title = 'Kalksandstein KS 17,5';");
    await seite.goto(projektUrl + "/entries/" + materialID + "/edit");
    await seite.click("#ef-artikel-neu");
    await seite.waitForSelector("#artikel-dialog.show");
    pruefe((await seite.inputValue("#qa-sku")).length > 0, "Bearbeiten: keine Artikelnummer vorgeschlagen");
    await seite.click("#artikel-dialog .btn-close");
    await seite.waitForSelector("#artikel-dialog", { state: "hidden" });
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForURL(/\/aufmass$/), seite.click("#projekt-reiter [data-tab=aufmass]")]);
    pruefe(await seite.isVisible("#aufmass-leer"), "leeres Aufmaß ohne Hinweis");
    await seite.fill("#am-titel", "Mauerwerk KS 17,5");
    await seite.fill("#am-preis", "45,50");
    await Promise.all([seite.waitForNavigation(), seite.click("#aufmass-anlegen")]);
    const karte = () => seite.locator(".kh-aufmass").first();
    const zeile = async (ort, anzahl, l, b, h, abzug) => {
      const f = karte().locator(".kh-zeile-formular");
      await f.locator("input[name=description]").fill(ort);
      await f.locator("input[name=factor]").fill(anzahl);
      await f.locator("input[name=length]").fill(l);
      await f.locator("input[name=width]").fill(b);
      await f.locator("input[name=height]").fill(h);
      if (abzug) await f.locator("input[name=is_deduction]").check();
      await Promise.all([seite.waitForNavigation(), f.locator(".kh-zeile-hinzu").click()]);
    };
    await zeile("Wand Nord", "2", "5", "", "2,5", false);
    await zeile("Tür", "1", "", "0,9", "2,1", true);
    await zeile("Falsch", "1", "1", "", "", false);
    await Promise.all([seite.waitForNavigation(), karte().locator(".kh-aufmass-zeile").nth(2).locator(".kh-zeile-loeschen").click()]);
    const menge = await karte().locator(".kh-aufmass-menge").textContent();
    pruefe(menge.includes("23,11"), "Menge: " + menge);
    await bild("03-aufmass");
    await Promise.all([seite.waitForNavigation(), karte().locator(".kh-aufmass-uebernehmen").click()]);
    pruefe(await seite.isVisible("text=Aufmaß als Projekt-Position übernommen."), "nicht übernommen");
    await Promise.all([seite.waitForNavigation(), karte().locator(".kh-aufmass-uebernehmen").click()]);
    pruefe(await seite.isVisible("text=Die Projekt-Position wurde auf die Menge des Aufmaßes aktualisiert."), "nicht aktualisiert");
    pruefe(abfrage("SELECT quantity FROM erp_project_entries WHERE title = 'Aufmaß: Mauerwerk KS 17,5';") === "23.11", "Position: " + abfrage("SELECT quantity FROM erp_project_entries;"));
    await pdfPruefen(projektUrl + "/aufmass.pdf", "aufmass.pdf", ["Mauerwerk KS 17,5"]);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), karte().locator(".kh-aufmass-loeschen").click()]);
    pruefe(await seite.isVisible("text=Aufmaß gelöscht"), "Aufmaß nicht gelöscht");
  });

  await fall("Baustelle: Abnahme mit Unterschrift", async () => {
    await Promise.all([seite.waitForURL(/\/abnahme$/), seite.click("#projekt-reiter [data-tab=abnahme]")]);
    await seite.fill("#ab-teilnehmer", "Bauherr, Bauleiter");
    await seite.fill("#ab-maengel", "Fuge offen");
    await seite.selectOption("#ab-jahre", "4");
    await Promise.all([seite.waitForNavigation(), seite.click("#abnahme-anlegen")]);
    pruefe(await seite.isVisible("text=Abnahmeprotokoll angelegt."), "Abnahme nicht angelegt");
    const datei = path.join(arbeit, "maengel.png");
    fs.writeFileSync(datei, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
    await Promise.all([seite.waitForNavigation(), seite.setInputFiles(".kh-abnahme .kh-dateiknopf input[type=file]", datei)]);
    pruefe(await seite.isVisible("text=1 Datei(en) angehängt."), "Datei nicht an die Abnahme gehängt");
    await seite.fill(".kh-abnahme-unterschrift #us-name", "Herr Bauherr");
    await unterschreiben(".kh-abnahme-unterschrift");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-abnahme-unterschrift #us-speichern")]);
    pruefe(await seite.isVisible("text=Unterschrift gespeichert."), "Abnahme nicht unterschrieben");
    pruefe(await seite.isVisible(".kh-abnahme-unterzeichner"), "Unterzeichner fehlt");
    await bild("04-abnahme");
    const href = await seite.getAttribute(".kh-abnahme-pdf", "href");
    const bilder = await pdfPruefen(basis + href, "abnahme.pdf", ["Herr Bauherr", "Fuge offen"]);
    pruefe(bilder.includes("png") || bilder.trim().split("\n").length >= 3, "Unterschrift fehlt im PDF: " + bilder);
    // the reminder task exists
    pruefe(Number(abfrage("SELECT COUNT(*) FROM tasks t JOIN project_acceptances a ON a.task_id = t.id;")) === 1, "keine Erinnerung");
  });

  await fall("Baustelle: Vorlage, Auswertung, Nachkalkulation, Nachtrag", async () => {
    await seite.goto(projektUrl);
    await seite.click("#projekt-als-vorlage");
    await seite.waitForSelector("#vorlage-dialog.show");
    await seite.fill("#vorlage-beschreibung", "Rohbau Standard");
    await Promise.all([seite.waitForURL(/\/projects\/vorlagen$/), seite.click("#vorlage-speichern")]);
    pruefe(await seite.isVisible("text=Rohbau Standard"), "Vorlage fehlt in der Liste");
    await bild("05-vorlagen");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-vorlage-loeschen >> nth=0")]);
    pruefe(await seite.isVisible("text=Vorlage gelöscht."), "Vorlage nicht gelöscht");

    await seite.goto(basis + "/projects/auswertung");
    pruefe((await seite.inputValue("#aw-von")).endsWith("-01-01"), "Zeitraum beginnt nicht am 1. Januar");
    await Promise.all([seite.waitForURL(/alle=1/), seite.click("#aw-alle")]);
    pruefe(await seite.isVisible("#aw-projekte >> text=Rohbau Baustellenweg"), "Projekt fehlt in der Auswertung");
    await seite.fill("#aw-von", "2020-01-01");
    await seite.fill("#aw-bis", "2099-12-31");
    await Promise.all([seite.waitForURL(/von=2020-01-01/), seite.click("#aw-anwenden")]);
    await bild("06-auswertung");

    await seite.goto(projektUrl);
    await Promise.all([seite.waitForURL(/\/nachkalkulation$/), seite.click("#projekt-reiter [data-tab=nachkalkulation]")]);
    pruefe(await seite.isVisible("#nk-gesamt"), "Nachkalkulation ohne Bewertung");
    await Promise.all([seite.waitForURL(/\/abrechnung$/), seite.click("#projekt-reiter [data-tab=abrechnung]")]);
    await seite.fill("#nachtrag-titel", "Zusätzliche Stütze");
    await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+/), seite.click("#nachtrag-anlegen")]);
    pruefe(abfrage("SELECT number || ':' || title FROM project_change_orders;") === "1:Zusätzliche Stütze", "Nachtrag: " + abfrage("SELECT * FROM project_change_orders;"));
  });

  await fall("Baustelle: Leistungsverzeichnis", async () => {
    const pid = projektUrl.split("/").pop();
    sql(db, `UPDATE betriebe SET gaeb_enabled = 1;
      INSERT INTO gaeb_lvs (betrieb_id, project_id, name, phase) SELECT betrieb_id, id, 'LV Rohbau', '83' FROM erp_projects WHERE id = ${pid};
      INSERT INTO gaeb_lv_items (lv_id, sort_order, node_type, oz, short_text, quantity, unit, unit_price, total_price)
        SELECT MAX(id), 1, 'position', '01.0010', 'Bodenplatte', 20, 'm2', 30, 600 FROM gaeb_lvs;`);
    await seite.goto(projektUrl);
    await Promise.all([seite.waitForURL(/\/lv$/), seite.click("#projekt-reiter [data-tab=lv]")]);
    pruefe(await seite.isVisible("#lv-positionen >> text=Bodenplatte"), "Position fehlt");
    await Promise.all([seite.waitForURL(/\/aufmass/), seite.click("#lv-aufmass-alle")]);
    pruefe(await seite.isVisible("text=1 Aufmaß-Position(en) aus dem Leistungsverzeichnis angelegt"), "kein Aufmaß aus dem LV");
    const karte = ".kh-aufmass >> text=01.0010 Bodenplatte";
    pruefe(await seite.isVisible(karte), "Aufmaß der Position fehlt");
    await seite.goto(projektUrl + "/lv");
    pruefe(/\/aufmass#aufmass-\d+$/.test(await seite.getAttribute("#lv-positionen a >> text=Aufmaß", "href")), "Verweis aufs Aufmaß");
    await Promise.all([seite.waitForURL(/\/aufmass/), seite.click("#lv-positionen a >> text=Aufmaß")]);
    await bild("07-lv");
  });
};
