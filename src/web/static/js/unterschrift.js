// Signature pads of reports and acceptance protocols: a form marked
// data-unterschrift holds a canvas, a hidden "signature" field and a clear
// button. The drawing goes on a white background into the field as a PNG
// data URL; the server checks it again. File buttons marked
// data-sofort-senden submit their form as soon as files are chosen.
(function () {
  "use strict";
  var doc = document;

  function pad(form) {
    var canvas = form.querySelector("canvas");
    var feld = form.querySelector("input[name=signature]");
    if (!canvas || !feld) return;
    var ctx = canvas.getContext("2d");
    var gezeichnet = false, zieht = false, striche = [], strich = null;

    function stil() {
      ctx.lineWidth = 2.2;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      ctx.strokeStyle = "#111827";
    }
    function neuZeichnen() {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      stil();
      striche.forEach(function (s) {
        ctx.beginPath();
        s.forEach(function (p, i) {
          var x = p[0] * canvas.width, y = p[1] * canvas.height;
          if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
        });
        if (s.length === 1) ctx.lineTo(s[0][0] * canvas.width + 0.1, s[0][1] * canvas.height);
        ctx.stroke();
      });
    }
    // The canvas follows its box and the device pixel ratio; the strokes
    // are kept relative, so a resize keeps the drawing.
    function groesse() {
      var r = canvas.getBoundingClientRect(), dpr = window.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(r.width * dpr));
      canvas.height = Math.max(1, Math.round(r.height * dpr));
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      neuZeichnen();
    }
    function punkt(ev) {
      var r = canvas.getBoundingClientRect();
      return [(ev.clientX - r.left) / r.width, (ev.clientY - r.top) / r.height];
    }
    canvas.style.touchAction = "none";
    // The box can change after the script ran (a page with a freshly
    // uploaded photo lays out while its pictures load): the canvas takes its
    // box before the first stroke, so that stroke lands where it is drawn.
    function passend() {
      var r = canvas.getBoundingClientRect(), dpr = window.devicePixelRatio || 1;
      if (canvas.width !== Math.max(1, Math.round(r.width * dpr)) ||
          canvas.height !== Math.max(1, Math.round(r.height * dpr))) groesse();
    }
    canvas.addEventListener("pointerdown", function (ev) {
      passend();
      zieht = true;
      strich = [punkt(ev)];
      striche.push(strich);
      if (canvas.setPointerCapture) canvas.setPointerCapture(ev.pointerId);
      neuZeichnen();
      ev.preventDefault();
    });
    canvas.addEventListener("pointermove", function (ev) {
      if (!zieht) return;
      strich.push(punkt(ev));
      gezeichnet = true;
      neuZeichnen();
      ev.preventDefault();
    });
    function ende() { zieht = false; }
    canvas.addEventListener("pointerup", ende);
    canvas.addEventListener("pointercancel", ende);
    var leeren = form.querySelector("[data-unterschrift-leeren]");
    if (leeren) leeren.addEventListener("click", function () {
      striche = [];
      gezeichnet = false;
      feld.value = "";
      neuZeichnen();
    });
    form.addEventListener("submit", function (ev) {
      if (!gezeichnet) {
        ev.preventDefault();
        window.alert("Bitte zuerst im Feld unterschreiben.");
        return;
      }
      var weiss = doc.createElement("canvas");
      weiss.width = canvas.width;
      weiss.height = canvas.height;
      var w = weiss.getContext("2d");
      w.fillStyle = "#ffffff";
      w.fillRect(0, 0, weiss.width, weiss.height);
      w.drawImage(canvas, 0, 0);
      feld.value = weiss.toDataURL("image/png");
    });
    window.addEventListener("resize", groesse);
    if (window.ResizeObserver) new ResizeObserver(passend).observe(canvas);
    groesse();
  }

  Array.prototype.forEach.call(doc.querySelectorAll("form[data-unterschrift]"), pad);
  Array.prototype.forEach.call(doc.querySelectorAll("input[data-sofort-senden]"), function (el) {
    el.addEventListener("change", function () { if (el.files && el.files.length) el.form.submit(); });
  });
})();
