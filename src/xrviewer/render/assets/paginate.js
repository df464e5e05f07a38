/* Distributes the blocks of the document onto A4 sheets with the measures
   of the PDF, adds carry-over rows to the line table, numbers the sheets and
   tells the embedding page that it is ready. */
(function () {
  'use strict';
  var ran = false;
  var MM = 96 / 25.4;

  function fill(t, a, b) {
    return t.replace('{0}', String(a)).replace('{1}', b === undefined ? '' : String(b));
  }

  function paginate() {
    var flow = document.getElementById('flow');
    var pages = document.getElementById('pages');
    var locale = flow.getAttribute('data-locale') || 'de-DE';
    var tCarry = flow.getAttribute('data-t-carry') || 'Übertrag';
    var tCarryFrom = flow.getAttribute('data-t-carry-from') || 'Übertrag von Seite {0}';
    var tPage = flow.getAttribute('data-t-page') || 'Seite {0} von {1}';
    var tplHead = document.getElementById('tpl-shorthead');
    var tplFoot = document.getElementById('tpl-footer');

    function money(cents) {
      var s = (Math.abs(cents) / 100).toLocaleString(locale, {minimumFractionDigits: 2, maximumFractionDigits: 2});
      return (cents < 0 ? '\u2212' : '') + s;
    }

    function shrink(el, min) {
      var size = parseFloat(getComputedStyle(el).fontSize);
      while (el.scrollWidth > el.clientWidth + 0.5 && size > min) {
        size -= 0.5;
        el.style.fontSize = size + 'px';
      }
    }
    var name = flow.querySelector('.sender-name');
    if (name) shrink(name, 12);
    flow.querySelectorAll('.sender-lines, .legal-line').forEach(function (el) { shrink(el, 8); });

    var sheets = [];
    var sheet = null;
    function setBottom(s) {
      s.body.style.bottom = (s.foot.offsetHeight + 10 * MM) + 'px';
    }
    function newSheet() {
      var page = document.createElement('section');
      page.className = 'page' + (sheets.length ? ' follow' : '');
      if (sheets.length && tplHead) page.appendChild(tplHead.content.cloneNode(true));
      var body = document.createElement('div');
      body.className = 'page-body';
      page.appendChild(body);
      var frag = tplFoot.content.cloneNode(true);
      var foot = frag.querySelector('.pagefoot');
      page.appendChild(frag);
      pages.appendChild(page);
      sheet = {page: page, body: body, foot: foot};
      setBottom(sheet);
      sheets.push(sheet);
      return sheet;
    }
    function fits(s) {
      return s.body.scrollHeight <= s.body.clientHeight + 1;
    }
    function used(s) {
      return s.body.children.length > 0;
    }

    /* A block too large for an empty sheet goes on on the next sheet between
       its paragraphs, and a paragraph between its lines. */
    function lineBreakAt(p, limit) {
      var text = p.firstChild;
      if (!text || text.nodeType !== 3 || p.childNodes.length !== 1) return -1;
      var r = document.createRange();
      var lo = 0, hi = text.length;
      while (lo < hi) {
        var mid = Math.ceil((lo + hi) / 2);
        r.setStart(text, 0);
        r.setEnd(text, mid);
        var rects = r.getClientRects();
        var last = rects.length ? rects[rects.length - 1].bottom : 0;
        if (last <= limit) lo = mid; else hi = mid - 1;
      }
      return lo;
    }
    function splitBlock(blk) {
      var limit = sheet.body.getBoundingClientRect().top + sheet.body.clientHeight + 1;
      var kids = Array.prototype.slice.call(blk.children);
      var rest = blk.cloneNode(false);
      var moved = false;
      for (var i = 0; i < kids.length; i++) {
        var k = kids[i];
        if (k.getBoundingClientRect().bottom <= limit) continue;
        if (k.tagName === 'P' && i >= 0) {
          var at = lineBreakAt(k, limit);
          if (at > 0 && at < k.firstChild.length) {
            var tail = k.cloneNode(false);
            tail.textContent = k.firstChild.data.slice(at).replace(/^\s+/, '');
            k.firstChild.data = k.firstChild.data.slice(0, at);
            k.style.marginBottom = '0'; /* the space after the paragraph follows its last part */
            rest.appendChild(tail);
            moved = true;
            for (var j = i + 1; j < kids.length; j++) rest.appendChild(kids[j]);
            break;
          }
        }
        if (k === kids[0]) return null;
        for (var m = i; m < kids.length; m++) rest.appendChild(kids[m]);
        moved = true;
        break;
      }
      return moved ? rest : null;
    }

    /* The height of the body of an empty follow-up sheet. */
    function followHeight() {
      return (297 - 22) * MM - (sheet.foot.offsetHeight + 10 * MM);
    }
    function placeBlock(blk) {
      sheet.body.appendChild(blk);
      if (fits(sheet)) return;
      /* A block that fits on a sheet is never split: it moves on whole. One
         taller than a sheet begins where it stands and goes on between its
         lines. */
      var tooTall = blk.getBoundingClientRect().height > followHeight() + 1;
      if (sheet.body.children.length > 1 && !tooTall) {
        sheet.body.removeChild(blk);
        newSheet();
        sheet.body.appendChild(blk);
        if (fits(sheet)) return;
      }
      var guard = 0;
      while (!fits(sheet) && guard++ < 500) {
        var rest = splitBlock(blk);
        if (!rest) {
          if (sheet.body.children.length > 1) {
            sheet.body.removeChild(blk);
            newSheet();
            sheet.body.appendChild(blk);
            continue;
          }
          return; /* nothing to split: it stays */
        }
        newSheet();
        sheet.body.appendChild(rest);
        blk = rest;
      }
    }

    function carryRow(cols, label, cents, incoming) {
      var tb = document.createElement('tbody');
      tb.className = 'carry' + (incoming ? ' in' : '');
      var tr = document.createElement('tr');
      var td = document.createElement('td');
      td.colSpan = cols - 1;
      td.textContent = label;
      var tn = document.createElement('td');
      tn.className = 'c-net';
      tn.textContent = money(cents);
      tr.appendChild(td);
      tr.appendChild(tn);
      tb.appendChild(tr);
      return tb;
    }

    /* An item too large for a sheet: the detail lines that do not fit go on
       in a continuation of the item on the next sheet. */
    function splitItem(item, carry) {
      /* room for the row's closing space and the outgoing carry row */
      var limit = sheet.body.getBoundingClientRect().top + sheet.body.clientHeight + 1 - (carry ? 6.92466 : 0) * MM - MM;
      var cell = item.querySelector('td.dcell');
      if (!cell) return null;
      var kids = Array.prototype.slice.call(cell.children);
      var cut = -1;
      for (var i = 0; i < kids.length; i++) {
        if (kids[i].getBoundingClientRect().bottom > limit) { cut = i; break; }
      }
      if (cut <= 0 && !(cut === 0 && item.querySelector('tr.main').getBoundingClientRect().bottom <= limit)) return null;
      var cont = item.cloneNode(false);
      cont.classList.add('cont');
      cont.setAttribute('data-net', '0');
      var det = item.querySelector('tr.det');
      var tr = det.cloneNode(false);
      var cells = det.children;
      for (var c = 0; c < cells.length; c++) {
        var td = cells[c].cloneNode(false);
        if (cells[c] === cell) for (var k = cut; k < kids.length; k++) td.appendChild(kids[k]);
        tr.appendChild(td);
      }
      cont.appendChild(tr);
      return cont;
    }

    function placeTable(table) {
      var head = table.querySelector('thead');
      var cols = head.querySelectorAll('th').length;
      var carry = table.getAttribute('data-carry') === '1';
      var queue = Array.prototype.slice.call(table.querySelectorAll('tbody.item'));
      var sum = 0;
      var continues = false;
      /* The space after the table counts once, after its last item. */
      function newTable() {
        var t = table.cloneNode(false);
        t.style.marginBottom = '0';
        var cg = table.querySelector('colgroup');
        if (cg) t.appendChild(cg.cloneNode(true));
        t.appendChild(head.cloneNode(true));
        return t;
      }
      var t = newTable();
      sheet.body.appendChild(t);
      var n = 0;
      var movedWhole = false;
      function breakSheet() {
        var left = sheets.length;
        newSheet();
        t = newTable();
        if (carry) t.appendChild(carryRow(cols, fill(tCarryFrom, left), sum, true));
        sheet.body.appendChild(t);
        n = 0;
        continues = true;
      }
      while (queue.length) {
        var item = queue.shift();
        t.appendChild(item);
        if (fits(sheet)) {
          sum += parseInt(item.getAttribute('data-net') || '0', 10);
          n++;
          continue;
        }
        if (n === 0) {
          if (t.previousElementSibling && !movedWhole) {
            t.removeChild(item);
            sheet.body.removeChild(t);
            movedWhole = true;
            var left = sheets.length;
            newSheet();
            t = newTable();
            if (continues && carry) t.appendChild(carryRow(cols, fill(tCarryFrom, left), sum, true));
            sheet.body.appendChild(t);
            queue.unshift(item);
            continue;
          }
          /* alone on the sheet and still too large: placed, and what does not
             fit goes on on the next sheet */
          sum += parseInt(item.getAttribute('data-net') || '0', 10);
          n++;
          var rest = splitItem(item, carry);
          if (rest) {
            if (carry) t.appendChild(carryRow(cols, tCarry, sum, false));
            breakSheet();
            queue.unshift(rest);
          }
          continue;
        }
        t.removeChild(item);
        queue.unshift(item);
        var out = null;
        if (carry) {
          out = carryRow(cols, tCarry, sum, false);
          t.appendChild(out);
          while (!fits(sheet) && n > 1) {
            var last = out.previousElementSibling;
            if (!last || !last.classList.contains('item')) break;
            t.removeChild(last);
            queue.unshift(last);
            sum -= parseInt(last.getAttribute('data-net') || '0', 10);
            n--;
            t.removeChild(out);
            out = carryRow(cols, tCarry, sum, false);
            t.appendChild(out);
          }
        }
        breakSheet();
      }
      t.style.marginBottom = '';
    }

    function placeSource(blk) {
      sheet.body.appendChild(blk);
      if (fits(sheet)) return;
      sheet.body.removeChild(blk);
      blk.classList.add('in-foot');
      sheet.foot.insertBefore(blk, sheet.foot.firstChild);
      setBottom(sheet);
      if (fits(sheet)) return;
      sheet.foot.removeChild(blk);
      blk.classList.remove('in-foot');
      setBottom(sheet);
      newSheet();
      sheet.body.appendChild(blk);
    }

    newSheet();
    var blocks = Array.prototype.slice.call(flow.children);
    /* The flow is measured no more: out of the layout, each placed block
       costs the layout of its sheet only. */
    flow.style.display = 'none';
    blocks.forEach(function (blk) {
      if (blk.classList.contains('lines')) placeTable(blk);
      else if (blk.classList.contains('source')) placeSource(blk);
      else placeBlock(blk);
    });

    var total = sheets.length;
    sheets.forEach(function (s, i) {
      var p = s.page.querySelector('.pnum');
      if (p) p.textContent = fill(tPage, i + 1, total);
    });
    document.body.classList.add('paginated');
    document.documentElement.setAttribute('data-pages', String(total));
    window.__lsptReady = true;
    try {
      if (window.parent && window.parent !== window) window.parent.postMessage({lspt: 'ready', pages: total}, '*');
    } catch (e) { /* no parent to tell */ }
  }

  function sized() {
    if (!(window.innerWidth > 0 && window.innerHeight > 0)) return false;
    var probe = document.createElement('div');
    probe.className = 'page probe';
    document.body.appendChild(probe);
    var h = probe.getBoundingClientRect().height;
    document.body.removeChild(probe);
    return h > 0;
  }

  var timer = null;
  function attempt() {
    if (ran) return;
    if (!sized()) return;
    ran = true;
    if (timer) clearInterval(timer);
    window.removeEventListener('resize', attempt);
    paginate();
  }

  function whenFontsReady(go) {
    if (document.fonts && document.fonts.ready) {
      var loads = [];
      document.fonts.forEach(function (f) { loads.push(f.load().catch(function () { return null; })); });
      Promise.all(loads).then(function () { return document.fonts.ready; }).then(go, go);
    } else {
      window.addEventListener('load', go);
    }
  }

  whenFontsReady(function () {
    attempt();
    if (!ran) {
      window.addEventListener('resize', attempt);
      timer = setInterval(attempt, 100);
    }
  });
})();
