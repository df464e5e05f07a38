// Users and roles: an administrator creates a role with a few rights and a
// user of that role who may see one business only; that user then sees no
// more than the role allows. The backup right spans every business: the
// role form says so while its users are restricted, and such a user is
// refused the backup page.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW } = t;
  const passwort = "Vera-Passwort-2026";

  await fall("Benutzer: Rolle mit eingeschränkten Rechten anlegen", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/users/roles");
    pruefe((await seite.textContent("h1")).includes("Rollen & Berechtigungen"), "Rollenseite fehlt");
    await Promise.all([seite.waitForURL(/\/users\/roles\/\d+\/edit$/), seite.click("text=Neue Rolle")]);
    pruefe(await seite.isVisible("text=Rolle angelegt – bitte Name und Berechtigungen festlegen."), "Hinweis fehlt");
    pruefe(await seite.isChecked("input[name='permissions[dashboard]']"), "Dashboard nicht vorbelegt");
    await seite.fill("#name", "Außendienst");
    await seite.check("input[name='permissions[contacts.view]']");
    await seite.check("input[name='permissions[betriebe.customers]']");
    await seite.check("input[name='permissions[betriebe.unit.1]']");
    await seite.check("input[name='permissions[betriebe.unit.2]']");
    await bild("01-rolle");
    await Promise.all([seite.waitForURL(basis + "/users/roles"), seite.click("#rollen-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=Rolle aktualisiert."), "Rolle nicht gespeichert");
    pruefe(await seite.isVisible("#rollen-liste >> text=Außendienst"), "Rolle fehlt in der Liste");
  });

  await fall("Benutzer: Konto für einen Betrieb anlegen", async () => {
    await seite.goto(basis + "/users/new");
    await seite.fill("#username", "vera");
    await seite.fill("#display_name", "Vera Vertrieb");
    await seite.fill("#email", "vera@example.test");
    await seite.fill("#password", "zu-kurz");
    await seite.selectOption("#role_id", { label: "Außendienst" });
    pruefe(!(await seite.isVisible("#betrieb-auswahl")), "Betriebsliste sichtbar trotz „alle“");
    await seite.uncheck("#betrieb_access_all");
    pruefe(await seite.isVisible("#betrieb-auswahl"), "Betriebsliste erscheint nicht");
    await seite.check("#betrieb-auswahl >> text=Nordwerk GmbH");
    // The browser checks the length of nothing; the server refuses.
    await Promise.all([seite.waitForNavigation(), seite.click("#benutzer-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=Passwort muss mindestens 10 Zeichen lang sein."), "kurzes Passwort angenommen");
    pruefe(await seite.inputValue("#username") === "vera", "Eingaben verloren");
    await seite.fill("#password", passwort);
    await seite.uncheck("#betrieb_access_all");
    await seite.check("#betrieb-auswahl >> text=Nordwerk GmbH");
    await bild("02-benutzer");
    await Promise.all([seite.waitForURL(basis + "/users"), seite.click("#benutzer-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=Benutzer angelegt."), "Benutzer nicht angelegt");
    pruefe(await seite.isVisible("#benutzer-liste >> text=Vera Vertrieb"), "Benutzer fehlt in der Liste");
    await bild("03-liste");
    // The audit list shows what was done, the information page the details.
    await seite.goto(basis + "/gdpr?entity=user");
    pruefe(await seite.isVisible("#audit-liste >> text=Administrator"), "Audit-Eintrag fehlt");
    await bild("03-audit");
    await seite.goto(basis + "/system/info");
    pruefe(await seite.isVisible("text=Prozessorkerne"), "Details fehlen");
    pruefe(await seite.isVisible("#info-cpu"), "CPU-Last fehlt");
    await bild("03-info");
    await Promise.all([seite.waitForURL(basis + "/login"), seite.click(".kh-fuss button[title=Abmelden]")]);
  });

  await fall("Benutzer: die Rolle bestimmt Menü und Zugang", async () => {
    await anmelden("vera", passwort);
    pruefe(seite.url() === basis + "/dashboard", "Landeseite: " + seite.url());
    pruefe(await seite.isVisible("text=Vera Vertrieb"), "Name fehlt");
    const eintraege = await seite.$$eval("#kh-menue .kh-eintrag span:first-of-type", (a) => a.map((x) => x.textContent.trim()));
    for (const verboten of ["Benutzer", "Datenschutz & Audit", "Einstellungen", "Backup", "Buchhaltung"])
      pruefe(!eintraege.includes(verboten), "Menü zeigt " + verboten + ": " + eintraege.join(", "));
    for (const erlaubt of ["Dashboard", "Kontakte", "Info", "Mein Profil"])
      pruefe(eintraege.includes(erlaubt), "Menü ohne " + erlaubt + ": " + eintraege.join(", "));
    // Only the one business: no switcher, and the other one is nowhere.
    pruefe(!(await seite.isVisible("#kh-betrieb-auswahl")), "Betriebsauswahl bei einem Betrieb");
    pruefe(!(await seite.content()).includes("Südhandel KG"), "fremder Betrieb sichtbar");
    await bild("04-menue");

    for (const pfad of ["/users", "/users/roles", "/gdpr"]) {
      const r = await seite.goto(basis + pfad);
      pruefe(r.status() === 403, pfad + ": " + r.status());
      pruefe((await seite.textContent("body")).includes("Keine Berechtigung für diese Aktion."), pfad + " ohne Text");
    }
    await bild("05-verweigert");
    await seite.goto(basis + "/system/info");
    pruefe(await seite.isVisible("text=Betriebsverwaltung, Faktura, Buchhaltung und E-Rechnung"), "Info-Seite fehlt");
    pruefe(!(await seite.isVisible("text=Prozessorkerne")), "Details ohne Recht");
    await Promise.all([seite.waitForURL(basis + "/login"), seite.click(".kh-fuss button[title=Abmelden]")]);
  });

  await fall("Benutzer: Backup-Recht nur ohne Betriebsbeschränkung", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/users/roles");
    await Promise.all([seite.waitForURL(/\/users\/roles\/\d+\/edit$/), seite.click("text=Neue Rolle")]);
    const rolle = seite.url();
    pruefe(await seite.isVisible("input[name='permissions[backup]'] ~ .form-text >> text=umfasst alle Betriebe"), "kein Hinweis am Recht");
    await seite.fill("#name", "Sicherung");
    await seite.check("input[name='permissions[backup]']");
    await Promise.all([seite.waitForURL(basis + "/users/roles"), seite.click("#rollen-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=Benutzer dieser Rolle können das Recht „Backup“ daher nicht nutzen"), "keine Warnung nach dem Speichern");
    await seite.goto(rolle);
    pruefe(await seite.isVisible("#rolle-sicherung-hinweis"), "keine Warnung im Formular");
    // With the whole business module the role's users see every business.
    await seite.check("input[name='permissions[betriebe]']");
    await Promise.all([seite.waitForURL(basis + "/users/roles"), seite.click("#rollen-formular button[type=submit]")]);
    await seite.goto(rolle);
    pruefe(!(await seite.isVisible("#rolle-sicherung-hinweis")), "Warnung ohne Grund");
    // A user of the role restricted to one business: warned on his form
    // and refused the backup page.
    await seite.goto(basis + "/users/new");
    await seite.fill("#username", "sina");
    await seite.fill("#display_name", "Sina Sicher");
    await seite.fill("#email", "sina@example.test");
    await seite.fill("#password", passwort);
    await seite.selectOption("#role_id", { label: "Sicherung" });
    await seite.uncheck("#betrieb_access_all");
    await seite.check("#betrieb-1");
    await Promise.all([seite.waitForURL(basis + "/users"), seite.click("#benutzer-formular button[type=submit]")]);
    pruefe(await seite.isVisible("text=kann das Recht „Backup“ seiner Rolle daher nicht nutzen"), "keine Warnung am Benutzer");
    await seite.goto(rolle);
    pruefe(await seite.isVisible("#rolle-sicherung-hinweis >> text=Sina Sicher"), "Rolle nennt die Benutzerin nicht");
    await bild("06-sicherung");
    await Promise.all([seite.waitForURL(basis + "/login"), seite.click(".kh-fuss button[title=Abmelden]")]);
    await anmelden("sina", passwort);
    const r = await seite.goto(basis + "/backup");
    pruefe(r.status() === 403, "/backup: " + r.status());
    pruefe((await seite.textContent("body")).includes("Datensicherung und Einstellungsübertragung umfassen alle Betriebe."), "ohne Begründung");
    await seite.goto(basis + "/dashboard");
    await Promise.all([seite.waitForURL(basis + "/login"), seite.click(".kh-fuss button[title=Abmelden]")]);
  });
};
