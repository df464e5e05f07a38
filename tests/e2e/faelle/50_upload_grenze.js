// Upload sizes: the warning before a form with too large files is sent, the
// measurement of the limit against the server alone, and behind a private
// nginx with a real body limit.
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const MiB = 1048576;

module.exports = async (t) => {
  const { freierPort } = t;
  const warten = (url, prozess) => t.warteAufServer(url, prozess, "nginx");
  const { seite, basis, fall, pruefe, bild, anmelden, db, sql, ADMIN_PW } = t;
  const einstellung = (key) =>
    t.abfrage(`SELECT value FROM settings WHERE key = '${key}'`);

  await fall("Upload-Grenze: Warnung vor dem Absenden", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/dashboard");
    pruefe(await seite.evaluate(() => window.VM_UPLOAD_GRENZE === 0 && window.VM_UPLOAD_APP === 209715200),
      "Seitenvariablen: " + await seite.evaluate(() => [window.VM_UPLOAD_GRENZE, window.VM_UPLOAD_APP].join(",")));
    // Two forms with a file field each; their own submit handlers record that
    // they ran and keep the page where it is.
    await seite.evaluate(() => {
      window.__gesendet = [];
      for (const [id, enctype] of [["e2e-multipart", "multipart/form-data"], ["e2e-einfach", ""]]) {
        const f = document.createElement("form");
        f.id = id;
        f.method = "post";
        f.action = "/dashboard";
        if (enctype) f.enctype = enctype;
        f.innerHTML = '<input type="file" name="datei" multiple><button type="submit">Senden</button>';
        f.addEventListener("submit", (e) => { e.preventDefault(); window.__gesendet.push(id); });
        document.getElementById("kh-inhalt").prepend(f);
      }
    });
    const datei = (bytes) => ({ name: "beleg.pdf", mimeType: "application/pdf", buffer: Buffer.alloc(bytes) });
    const warnung = seite.locator("#kh-flash .alert-danger");

    await seite.evaluate(() => { window.VM_UPLOAD_GRENZE = 100000; });
    await seite.setInputFiles("#e2e-multipart input[type=file]", datei(50000));
    await seite.click("#e2e-multipart button");
    pruefe(await warnung.count() === 1, "keine rote Meldung");
    const text = (await warnung.textContent()).trim();
    pruefe(text === "Die gewählten Dateien sind zusammen 49 KB groß. Der vorgeschaltete Webserver nimmt höchstens 98 KB" +
      " je Upload an – bitte die Grenze dort anheben lassen (nginx: client_max_body_size, siehe Einstellungen → HTTPS / TLS).",
      "Meldung: " + text);
    pruefe((await seite.evaluate(() => window.__gesendet)).length === 0, "andere Submit-Handler liefen trotzdem");
    await bild("warnung");

    // A second refusal replaces the warning instead of stacking it.
    await seite.click("#e2e-multipart button");
    pruefe(await warnung.count() === 1, "Meldungen gestapelt: " + await warnung.count());

    // A form that sends no multipart body is not looked at.
    await seite.setInputFiles("#e2e-einfach input[type=file]", datei(50000));
    await seite.click("#e2e-einfach button");
    pruefe((await seite.evaluate(() => window.__gesendet)).join() === "e2e-einfach", "Formular ohne multipart blockiert");

    // vmUploadPruefen: [proxy limit, application limit, file size or 0 for none, allowed, warning].
    // The files are made in the page: large buffers through the driver are slow.
    const faelle = [
      [10 * MiB, 209715200, Math.round(9.99 * MiB), false, "Die gewählten Dateien sind zusammen 10 MB groß. Der vorgeschaltete Webserver nimmt höchstens 10 MB"],
      [MiB, 209715200, MiB - 65536, true, ""],
      [MiB, 209715200, MiB - 65535, false, "sind zusammen 960 KB groß. Der vorgeschaltete Webserver nimmt höchstens 1 MB je Upload an"],
      [0, 100000, 50000, false, "Die gewählten Dateien sind zusammen 49 KB groß; je Upload sind höchstens 98 KB möglich."],
      [0, 0, 3 * MiB, true, ""],
      [1, 1, 0, true, ""],
      [0, 2.5 * MiB, 3 * MiB, false, "sind zusammen 3 MB groß; je Upload sind höchstens 2,5 MB möglich."],
      [0, 209715200, 1, true, ""],
    ];
    for (const [proxy, app, bytes, erlaubt, meldung] of faelle) {
      const ok = await seite.evaluate(([p, a, n]) => {
        document.querySelectorAll("#kh-flash [data-kh-upload-warnung]").forEach((x) => x.remove());
        const dt = new DataTransfer();
        // Two files where there are any: the check adds them up.
        if (n) {
          dt.items.add(new File([new Uint8Array(n - Math.floor(n / 2))], "a.pdf"));
          dt.items.add(new File([new Uint8Array(Math.floor(n / 2))], "b.pdf"));
        }
        document.querySelector("#e2e-multipart input[type=file]").files = dt.files;
        window.VM_UPLOAD_GRENZE = p;
        window.VM_UPLOAD_APP = a;
        return window.vmUploadPruefen(document.getElementById("e2e-multipart"));
      }, [proxy, app, bytes]);
      const fall = `${proxy}/${app}/${bytes}`;
      pruefe(ok === erlaubt, fall + ": vmUploadPruefen " + ok);
      if (meldung) pruefe((await warnung.textContent()).includes(meldung), fall + ": " + await warnung.textContent());
      else pruefe(await warnung.count() === 0, fall + ": Meldung ohne Grund");
    }
    // An allowed multipart form reaches the page's own handler.
    await seite.evaluate(() => { window.__gesendet = []; window.VM_UPLOAD_GRENZE = 0; window.VM_UPLOAD_APP = 209715200; });
    await seite.setInputFiles("#e2e-multipart input[type=file]", datei(50000));
    await seite.click("#e2e-multipart button");
    pruefe((await seite.evaluate(() => window.__gesendet)).join() === "e2e-multipart", "erlaubtes Formular nicht gesendet");
  });

  await fall("Upload-Grenze: Messung ohne vorgeschalteten Webserver", async () => {
    await seite.goto(basis + "/settings?tab=tls");
    const karte = seite.locator("#upload-grenze");
    pruefe((await karte.locator(".card-header .badge").textContent()).trim() === "nicht geprüft", "Ausgangszustand");
    const proben = [];
    const merken = (r) => { if (r.url().endsWith("/settings/upload-probe")) proben.push(r); };
    seite.on("request", merken);
    await karte.locator("[data-kh-upload-pruefen]").click();
    const ergebnis = karte.locator("[data-kh-upload-ergebnis]");
    await seite.waitForFunction(() => document.querySelector("[data-kh-upload-ergebnis]").textContent.includes("gerade gemessen"),
      null, { timeout: 60000 });
    seite.off("request", merken);
    const text = (await ergebnis.textContent()).trim();
    pruefe(text === "keine Grenze bis 101 MB gefunden (gerade gemessen)", "Ergebnis: " + text);
    pruefe(proben.length === 7, "Proben: " + proben.length);
    pruefe(proben[0].headers()["content-type"] === "application/octet-stream", "Inhaltstyp der Probe");
    pruefe(await karte.locator("[data-kh-upload-pruefen]").isEnabled(), "Knopf bleibt gesperrt");
    pruefe((await karte.locator("[data-kh-upload-status]").textContent()) === "", "Statuszeile nicht geleert");
    pruefe(await seite.evaluate(() => window.VM_UPLOAD_GRENZE) === 0, "VM_UPLOAD_GRENZE");
    pruefe(einstellung("upload_proxy_grenze") === "0", "gespeicherte Grenze: " + einstellung("upload_proxy_grenze"));
    pruefe(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(einstellung("upload_proxy_geprueft")), "Prüfzeit: " + einstellung("upload_proxy_geprueft"));
    await bild("gemessen");
    await seite.reload();
    pruefe((await karte.locator(".card-header .badge").textContent()).trim() === "geprüft", "Abzeichen nach dem Neuladen");
    pruefe((await ergebnis.textContent()).includes("keine Grenze bis"), "gespeichertes Ergebnis fehlt");
  });

  await fall("Upload-Grenze: Speichern scheitert", async () => {
    // The database refuses the limit: the measurement is shown, the failure said.
    sql(db, `
CREATE TRIGGER e2e_grenze_ins BEFORE INSERT ON settings WHEN NEW.key = 'upload_proxy_grenze' BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;
CREATE TRIGGER e2e_grenze_upd BEFORE UPDATE ON settings WHEN NEW.key = 'upload_proxy_grenze' BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;`);
    try {
      await seite.goto(basis + "/settings?tab=tls");
      await seite.click("[data-kh-upload-pruefen]");
      await seite.waitForFunction(() => document.querySelector("[data-kh-upload-ergebnis]").textContent.includes("gerade gemessen"),
        null, { timeout: 60000 });
      const status = seite.locator("[data-kh-upload-status]");
      pruefe((await status.textContent()) === "Upload-Grenze konnte nicht gespeichert werden.", "Status: " + await status.textContent());
      pruefe(await status.evaluate((s) => s.classList.contains("text-danger")), "Fehler nicht rot");
      pruefe(await seite.locator("[data-kh-upload-pruefen]").isEnabled(), "Knopf bleibt gesperrt");
    } finally {
      sql(db, "DROP TRIGGER e2e_grenze_ins; DROP TRIGGER e2e_grenze_upd;");
    }
  });

  await fall("Upload-Grenze: Messung ohne gültiges Token", async () => {
    // A probe refused by the server already at the smallest size: nothing is stored.
    await seite.goto(basis + "/settings?tab=tls");
    const vorher = einstellung("upload_proxy_geprueft");
    const knopf = seite.locator("[data-kh-upload-pruefen]");
    await knopf.evaluate((k) => k.setAttribute("data-csrf", "veraltet"));
    await knopf.click();
    const status = seite.locator("[data-kh-upload-status]");
    await seite.waitForFunction(() => document.querySelector("[data-kh-upload-status]").textContent.startsWith("Schon"));
    pruefe((await status.textContent()) === "Schon die kleinste Prüfdatei (256 KB) kam nicht an – bitte die Seite neu laden und erneut prüfen.",
      "Status: " + await status.textContent());
    pruefe(await knopf.isEnabled(), "Knopf bleibt gesperrt");
    pruefe(einstellung("upload_proxy_geprueft") === vorher, "trotzdem gespeichert");
  });

  // A private nginx in front of the server with a body limit of 3 MiB.
  const ngxDir = fs.mkdtempSync(path.join(os.tmpdir(), "kh-e2e-nginx-"));
  let ngx = null;
  try {
    await fall("Upload-Grenze: Messung hinter nginx mit 3 MiB", async () => {
      // nginx's workers may run as another user: they need the temp folder.
      fs.chmodSync(ngxDir, 0o755);
      fs.mkdirSync(path.join(ngxDir, "tmp"), { mode: 0o777 });
      fs.chmodSync(path.join(ngxDir, "tmp"), 0o777);
      const port = await freierPort();
      const proxy = `http://127.0.0.1:${port}`;
      const ziel = new URL(basis).host;
      fs.writeFileSync(path.join(ngxDir, "nginx.conf"), `
worker_processes 1;
daemon off;
pid ${ngxDir}/nginx.pid;
error_log ${ngxDir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${ngxDir}/tmp;
  proxy_temp_path ${ngxDir}/tmp;
  fastcgi_temp_path ${ngxDir}/tmp;
  uwsgi_temp_path ${ngxDir}/tmp;
  scgi_temp_path ${ngxDir}/tmp;
  server {
    listen 127.0.0.1:${port};
    client_max_body_size 3m;
    location / {
      proxy_pass http://${ziel};
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
    }
  }
}
`);
      ngx = spawn("nginx", ["-e", path.join(ngxDir, "error.log"), "-p", ngxDir, "-c", path.join(ngxDir, "nginx.conf")],
        { stdio: "ignore" });
      await warten(proxy, ngx);

      await t.kontext.clearCookies();
      await seite.goto(proxy + "/login");
      await seite.fill("#username", "admin");
      await seite.fill("#password", ADMIN_PW);
      await Promise.all([seite.waitForURL(proxy + "/dashboard"), seite.click("button[type=submit]")]);
      await seite.goto(proxy + "/settings?tab=tls");
      const karte = seite.locator("#upload-grenze");
      pruefe((await karte.textContent()).includes("erkannt (Kopfzeile X-Forwarded-For)"), "Proxy nicht erkannt");
      await karte.locator("[data-kh-upload-pruefen]").click();
      await seite.waitForFunction(() => document.querySelector("[data-kh-upload-ergebnis]").textContent.includes("gerade gemessen"),
        null, { timeout: 60000 });
      const text = (await karte.locator("[data-kh-upload-ergebnis]").textContent()).trim();
      pruefe(/^höchstens \d(,\d)? MB – größere Uploads lehnt der vorgeschaltete Webserver ab \(gerade gemessen\)$/.test(text),
        "Ergebnis: " + text);
      pruefe(await karte.locator("[data-kh-upload-ergebnis] .text-danger").count() === 1, "Grenze nicht rot");
      const grenze = await seite.evaluate(() => window.VM_UPLOAD_GRENZE);
      pruefe(grenze >= 2 * MiB && grenze < 3 * MiB, "gemessen: " + grenze);
      pruefe(einstellung("upload_proxy_grenze") === String(grenze), "gespeichert: " + einstellung("upload_proxy_grenze"));
      await bild("hinter-nginx");

      // Every following page carries the stored limit, and the badge shows it.
      await seite.goto(proxy + "/settings?tab=tls");
      pruefe(await seite.evaluate(() => window.VM_UPLOAD_GRENZE) === grenze, "Seitenvariable nach dem Neuladen");
      pruefe((await karte.locator(".card-header .badge").textContent()).includes("Proxy-Grenze"), "Abzeichen");

      // Discarding brings the installation back to "no limit known".
      await Promise.all([seite.waitForNavigation(), karte.locator("button:has-text('Ergebnis verwerfen')").click()]);
      pruefe((await seite.locator("#upload-grenze .card-header .badge").textContent()).trim() === "nicht geprüft", "nach dem Verwerfen");
      pruefe(await seite.evaluate(() => window.VM_UPLOAD_GRENZE) === 0, "Seitenvariable nach dem Verwerfen");
      pruefe(einstellung("upload_proxy_grenze") === "0" && einstellung("upload_proxy_geprueft") === "", "verworfen gespeichert");
    });
  } finally {
    if (ngx && ngx.exitCode === null) {
      ngx.kill("SIGTERM");
      await new Promise((r) => ngx.once("exit", r));
    }
    fs.rmSync(ngxDir, { recursive: true, force: true });
  }
};
